"""The shape of tova-support.exe itself: subsystem, imports and resources."""
import os
import re
import subprocess
import unittest

# DLLs every Windows installation ships.
SYSTEM_DLLS = {
    "kernel32.dll", "user32.dll", "gdi32.dll", "shell32.dll", "advapi32.dll", "ole32.dll", "oleaut32.dll",
    "winhttp.dll", "d3d11.dll", "dxgi.dll", "windowscodecs.dll", "shlwapi.dll", "shcore.dll",
    "msvcrt.dll", "comctl32.dll", "api-ms-win-crt-runtime-l1-1-0.dll", "ntdll.dll", "bcrypt.dll",
}


def objdump(exe):
    return subprocess.run(["x86_64-w64-mingw32-objdump", "-p", exe], capture_output=True, text=True,
                          check=True).stdout


class Executable(unittest.TestCase):
    exe = os.environ["TOVA_AGENT_EXE"]

    def test_gui_x64_with_system_dlls_only(self):
        info = objdump(self.exe)
        self.assertIn("file format pei-x86-64", info)
        self.assertRegex(info, r"Subsystem\s+00000002")  # Windows GUI
        dlls = {m.lower() for m in re.findall(r"DLL Name: (\S+)", info)}
        self.assertTrue(dlls, "no imports found")
        self.assertLessEqual(dlls, SYSTEM_DLLS, f"non-system imports: {dlls - SYSTEM_DLLS}")

    def test_media_foundation_is_not_imported(self):
        # N and KN editions of Windows have no mfplat.dll: the agent loads it at run time for H.264 only.
        dlls = {m.lower() for m in re.findall(r"DLL Name: (\S+)", objdump(self.exe))}
        self.assertNotIn("mfplat.dll", dlls)
        self.assertNotIn("mf.dll", dlls)
        # The encoder library itself, whether or not the executable links its H.264 encoder yet: no import of a
        # Media Foundation function (mfplat's import library would be needed to resolve these symbols).
        library = os.environ.get("TOVA_ENCODE_LIB")
        if library:
            undefined = subprocess.run(["x86_64-w64-mingw32-nm", "-u", library], capture_output=True, text=True,
                                       check=True).stdout
            imports = sorted(set(re.findall(r"\b(?:__imp_)?(MF(?:Startup|Shutdown|TEnum\w*|Create\w+))\b", undefined)))
            self.assertEqual(imports, [])
            self.assertIn("MFT_CATEGORY_VIDEO_ENCODER", undefined)  # the library does use Media Foundation

    def test_resources(self):
        listing = subprocess.run(["wrestool", "-l", self.exe], capture_output=True, text=True, check=True).stdout
        self.assertRegex(listing, r"--type=14 --name=1 ")  # icon group 1
        self.assertRegex(listing, r"--type=16 ")  # version
        self.assertNotRegex(listing, r"--type=24 ")  # no manifest
        group = subprocess.run(["wrestool", "-x", "--raw", "--type=14", "--name=1", self.exe], capture_output=True,
                               check=True).stdout
        # GRPICONDIR: reserved, type 1, count.
        self.assertEqual(int.from_bytes(group[4:6], "little"), 7)
        version = subprocess.run(["wrestool", "-x", "--raw", "--type=16", self.exe], capture_output=True, check=True).stdout
        self.assertIn("1.0.5".encode("utf-16-le"), version)


if __name__ == "__main__":
    unittest.main()
