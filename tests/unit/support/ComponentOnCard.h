#pragma once
// The component as the adapter creates it (COM, the built library and its registry line)
// in front of a card behind the fixture's pcscd: by default a SoftHSM token through the
// soft token's driver, with one pcscd for the whole program, started at the first test.
// Base is the fixture it extends (testing::Test, or one that brings a desktop).
//
// A fixture for another driver overrides driverFolder() and driverName(); one that runs
// a pcscd of its own per test (another card, restarts) overrides sharesPcscd() and starts
// its pcscd before calling SetUp().
#include <functional>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "KoraLxGPKICrypt/IKoraLxGPKICrypt.h"
#include "TempFolder.h"
#include "VirtualPcscd.h"
#include "com/Bstr.h"
#include "com/ComPtr.h"
#include "com/Runtime.h"
#include "component/ComponentCodes.h"

namespace kora::test {

template <class Base = testing::Test>
class ComponentOnCard : public Base {
  protected:
    using Crypt = component::IKoraLxGPKICrypt;
    using LONG = com::LONG;

    static void SetUpTestSuite() {
        Base::SetUpTestSuite();
        pcscd_ = new VirtualPcscd();
    }
    static void TearDownTestSuite() {
        delete pcscd_;
        pcscd_ = nullptr;
        pcscdStarted_ = false;
        Base::TearDownTestSuite();
    }

    void SetUp() override {
        Base::SetUp();
        if (this->IsSkipped() || this->HasFatalFailure()) return;
        if (sharesPcscd() && !pcscdStarted_) {
            KV_START_VIRTUAL_PCSCD(*pcscd_);
            pcscdStarted_ = true;
        }
        drivers_.emplace("KORAVELTRA_PKCS11_DIR", driverFolder());
        com::CoInitialize(nullptr);
        initialised_ = true;
        crypt_ = newObject();
        ASSERT_TRUE(crypt_);
        useDriver(*crypt_);
        ASSERT_FALSE(this->HasFailure()) << "the component's driver could not be set";
    }
    void TearDown() override {
        crypt_.reset();
        if (initialised_) com::CoUninitialize();
        initialised_ = false;
        drivers_.reset();
        Base::TearDown();
    }

    virtual std::string driverFolder() const { return "/usr/lib/softhsm"; }
    virtual std::string driverName() const { return "libsofthsm2.so"; }
    virtual bool sharesPcscd() const { return true; }

    // A fresh object, as another page of the process gets one.
    static com::ComPtr<Crypt> newObject() {
        com::ComPtr<Crypt> object;
        EXPECT_EQ(com::CoCreateInstance(component::CLSID_KoraLxGPKICrypt, nullptr, com::CLSCTX_ALL,
                                        component::IID_IKoraLxGPKICrypt, object.putVoid()),
                  com::S_OK);
        return object;
    }
    // The UTF-8 code page and the fixture's driver.
    void useDriver(Crypt& object) {
        LONG rtn = -1;
        object.SetCodePage(65001);
        object.GPKI_SetPKCS11Driver(com::BStr::fromUtf8(driverName()).get(), &rtn);
        EXPECT_EQ(rtn, component::kOk) << "GPKI_SetPKCS11Driver " << driverName();
    }

    static LONG lastError(Crypt& object) {
        LONG code = -1;
        object.get_lastError(&code);
        return code;
    }
    LONG lastError() { return lastError(*crypt_); }

    // Chooses the first slot whose certificates (GPKI_EnumCertsToString with the flags,
    // as PEM) are what the test wants.
    static bool chooseSlot(Crypt& object, LONG certificateFlags,
                           const std::function<bool(const std::string&)>& wanted) {
        for (LONG slot = 0; slot < 4; ++slot) {
            LONG rtn = -1;
            object.GPKI_SetReaderSlot(0, slot, &rtn);
            com::BStr pems;
            object.GPKI_EnumCertsToString(certificateFlags, pems.put());
            if (lastError(object) == component::kOk && wanted(com::bstrToUtf8(pems.get()).value_or(""))) return true;
        }
        return false;
    }
    // The main token of the SoftHSM fixture: the slot that holds the decryption
    // certificate (dataEncipherment, 0x10).
    bool chooseMainToken() {
        return chooseSlot(*crypt_, 0x10, [](const std::string& pems) { return !pems.empty(); });
    }

    ScopedEnv registry_{"KORAVELTRA_COM_REGISTRY", KV_TEST_PROGRAM_DIR "/com-classes.reg"};
    std::optional<ScopedEnv> drivers_;
    TempFolder locks_;
    ScopedEnv lockDir_{"KORAVELTRA_LOCK_DIR", locks_.path().string()};
    com::ComPtr<Crypt> crypt_;

    static inline VirtualPcscd* pcscd_ = nullptr;
    static inline bool pcscdStarted_ = false;

  private:
    bool initialised_ = false;
};

} // namespace kora::test
