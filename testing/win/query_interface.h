#pragma once

#include <unknwn.h>

#include <initializer_list>

// QueryInterface for the test doubles. Each double is one COM object under every interface it knows, so
// its answer is itself (through `Interface`, the base its vtable starts with) or nothing; how it counts and
// frees its references stays with the double.

inline bool isOneOf(REFIID riid, std::initializer_list<IID> ids) {
    for (const IID& id : ids) {
        if (riid == id)
            return true;
    }
    return false;
}

// `self` with a reference added when the double `knows` the interface asked for; otherwise null and
// E_NOINTERFACE. A null `object` is E_POINTER.
template <class Interface>
HRESULT answerQueryInterface(Interface* self, bool knows, void** object) {
    if (!object)
        return E_POINTER;
    if (!knows) {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    self->AddRef();
    *object = self;
    return S_OK;
}
