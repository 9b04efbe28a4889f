#pragma once

#include <windows.h>

#include <strmif.h>

// mingw-w64's strmif.h declares ICodecAPI without binding its interface id to the type, so __uuidof(ICodecAPI)
// (and IID_PPV_ARGS with it) would not link.
__CRT_UUID_DECL(ICodecAPI, 0x901db4c7, 0x31ce, 0x41a2, 0x85, 0xdc, 0x8f, 0xa0, 0xbf, 0x41, 0xb8, 0xda)
