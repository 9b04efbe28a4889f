#pragma once

// A Direct3D 11 device and its immediate context, as the capture lends them to the H.264 encoder and the
// NV12 converter that run on the same device. Portable code carries them untyped: on Windows `device` is an
// ID3D11Device* and `context` an ID3D11DeviceContext*. Both null when there is no device.
struct GpuDevice {
    void* device = nullptr;
    void* context = nullptr;
};
