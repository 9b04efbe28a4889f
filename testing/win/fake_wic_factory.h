#pragma once

#include <windows.h>

#include <wincodec.h>
#include <wrl/client.h>

#include <map>
#include <string>
#include <vector>

// What the code under test asked of WIC through a FakeWicFactory, and which calls it should see fail.
struct WicScript {
    // Calls to fail, by name: "CoCreateInstance", the factory's "CreateEncoder", "CreateFormatConverter",
    // "CreateBitmapFromMemory", and the encoder's "Initialize", "CreateNewFrame", "Commit".
    std::map<std::string, HRESULT> failures;
    // Every property written to an encoder-options bag: name, type and (for VT_R4) value.
    struct Property {
        std::wstring name;
        VARTYPE type;
        float value;
    };
    std::vector<Property> written;
    int formatConverters = 0;

    HRESULT failure(const char* call) const {
        const auto it = failures.find(call);
        return it == failures.end() ? S_OK : it->second;
    }
};

// While alive, CoCreateInstance(CLSID_WICImagingFactory) on this thread's apartment yields a factory that
// forwards to the system's WIC but records into and fails as `script` says. The thread must already be in
// COM; `script` must outlive every object handed out.
class ScopedFakeWicFactory {
  public:
    explicit ScopedFakeWicFactory(WicScript& script);
    ~ScopedFakeWicFactory();
    ScopedFakeWicFactory(const ScopedFakeWicFactory&) = delete;
    ScopedFakeWicFactory& operator=(const ScopedFakeWicFactory&) = delete;

    // S_OK when the class object is registered (and the fake is in use).
    HRESULT registration() const { return registration_; }

  private:
    HRESULT registration_ = E_FAIL;
    DWORD cookie_ = 0;
};
