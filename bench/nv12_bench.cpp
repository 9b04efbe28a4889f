// convertBgraToNv12 at 1920x1080 and 3840x2160 against three yardsticks, one line per size:
//   nv12 WIDTHxHEIGHT ours_ms=... libyuv_ms=... memcpy_ms=... scalar_ms=...
// - ours: convertBgraToNv12 (the kernel the processor gets; --kernel=scalar|sse2|avx2 forces one);
// - libyuv: ARGBToNV12 (libyuv's ARGB is B, G, R, A in memory, as ours). It uses its own coefficients
//   and rounding, so its output differs; it is here only as a speed reference;
// - memcpy: a plain copy of the BGRA frame, the memory-traffic bound (the conversion reads as much and
//   writes 3/8 of it);
// - scalar: the plain reference of testing/reference_nv12.h.
// Each figure is the median of repeated runs over the same buffers, after a warm-up, with the contenders
// taking turns.

#include <libyuv/convert_from_argb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "encode/nv12_conversion.h"
#include "testing/reference_nv12.h"

namespace {

double median(std::vector<double> ms) {
    std::nth_element(ms.begin(), ms.begin() + ms.size() / 2, ms.end());
    return ms[ms.size() / 2];
}

// Keeps the compiler from dropping work whose result is never read.
void touch(const void* p) {
    asm volatile("" : : "r"(p) : "memory");
}

bool run(uint32_t width, uint32_t height, Nv12Kernel kernel, int runs) {
    const size_t pitch = size_t{width} * 4;
    std::vector<uint8_t> bgra(pitch * height);
    std::mt19937 rng(width);
    for (uint8_t& byte : bgra)
        byte = static_cast<uint8_t>(rng());
    const size_t lumaSize = size_t{width} * height;
    std::vector<uint8_t> nv12(lumaSize * 3 / 2);
    std::vector<uint8_t> yuvY(lumaSize), yuvUV(lumaSize / 2);
    std::vector<uint8_t> copy(bgra.size());

    std::vector<uint8_t> want(nv12.size());
    reference::convertBgraToNv12(bgra.data(), pitch, width, height, want.data());
    convertBgraToNv12With(kernel, bgra.data(), pitch, width, height, nv12.data());
    if (nv12 != want) {
        std::fprintf(stderr, "nv12 %ux%u: the kernel's output differs from the reference\n", width, height);
        return false;
    }

    const int w = static_cast<int>(width), h = static_cast<int>(height);
    const std::function<void()> contenders[] = {
        [&] {
            convertBgraToNv12With(kernel, bgra.data(), pitch, width, height, nv12.data());
            touch(nv12.data());
        },
        [&] {
            libyuv::ARGBToNV12(bgra.data(), w * 4, yuvY.data(), w, yuvUV.data(), w, w, h);
            touch(yuvUV.data());
        },
        [&] {
            std::memcpy(copy.data(), bgra.data(), bgra.size());
            touch(copy.data());
        },
        [&] {
            reference::convertBgraToNv12(bgra.data(), pitch, width, height, want.data());
            touch(want.data());
        },
    };
    // Round-robin, so that every contender meets the same load from the rest of the machine; the slow
    // reference runs in every fifth round only. The first rounds warm up.
    constexpr int kWarmUp = 3;
    std::vector<double> ms[4];
    for (int round = 0; round < kWarmUp + runs; ++round) {
        for (int c = 0; c < 4; ++c) {
            if (c == 3 && round % 5 != 0)
                continue;
            const auto start = std::chrono::steady_clock::now();
            contenders[c]();
            const auto end = std::chrono::steady_clock::now();
            if (round >= kWarmUp)
                ms[c].push_back(std::chrono::duration<double, std::milli>(end - start).count());
        }
    }
    const double ours = median(ms[0]), libyuv = median(ms[1]), memcpyMs = median(ms[2]), scalar = median(ms[3]);
    std::printf("nv12 %ux%u ours_ms=%.3f libyuv_ms=%.3f memcpy_ms=%.3f scalar_ms=%.3f\n", width, height, ours, libyuv,
                memcpyMs, scalar);
    std::fflush(stdout);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Nv12Kernel kernel = nv12FastestKernel();
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--kernel=scalar") {
            kernel = Nv12Kernel::Scalar;
        } else if (arg == "--kernel=sse2") {
            kernel = Nv12Kernel::Sse2;
        } else if (arg == "--kernel=avx2") {
            kernel = Nv12Kernel::Avx2;
        } else {
            std::fprintf(stderr, "usage: %s [--kernel=scalar|sse2|avx2]\n", argv[0]);
            return 2;
        }
    }
    if (!nv12KernelSupported(kernel)) {
        std::fprintf(stderr, "this processor cannot run the kernel asked for\n");
        return 2;
    }
    const char* names[] = {"scalar", "sse2", "avx2"};
    std::fprintf(stderr, "ours: the %s kernel\n", names[static_cast<int>(kernel)]);
    return run(1920, 1080, kernel, 201) && run(3840, 2160, kernel, 61) ? 0 : 1;
}
