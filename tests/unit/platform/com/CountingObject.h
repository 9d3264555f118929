#pragma once
// A COM object for the tests that counts its references, so a test can see that a copy
// AddRef'ed it and that clearing released it.
#include "com/Com.h"

namespace kora::com::test {

class CountingObject final : public IUnknown {
  public:
    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (object == nullptr) return E_POINTER;
        if (iid != IID_IUnknown) {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        *object = this;
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++references_; }
    // Lives on the test's stack: the count only goes down.
    ULONG Release() override { return --references_; }

    ULONG references() const { return references_; }

  private:
    ULONG references_ = 1;
};

} // namespace kora::com::test
