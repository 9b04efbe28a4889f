#pragma once

#include <cstdint>
#include <string>

// Diagnostic text for an HRESULT from Direct3D, DXGI or the GPU conversion. Known codes get their name and the
// usual cause; any other value reads "HRESULT 0x%08lX" (eight upper-case hexadecimal digits).
std::string describeHresult(int32_t hr);

// The error text of a failed step: the step label, a colon, a blank and describeHresult(hr), cut at 511
// characters like every formatted error text.
std::string hresultFailure(const std::string& step, int32_t hr);
