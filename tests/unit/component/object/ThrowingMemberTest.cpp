// No exception leaves the component: a member that throws (in the test copy of the
// library, where KORAVELTRA_TEST_THROWING_MEMBER names it) answers with a failure status,
// 5001 in lastError and in its status result, through the dual interface and through
// IDispatch, and the object goes on working.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "KoraLxGPKICrypt/IKoraLxGPKICrypt.h"
#include "component/ComponentCodes.h"
#include "TempFolder.h"
#include "com/Bstr.h"
#include "com/ComPtr.h"
#include "com/Runtime.h"
#include "com/Variant.h"

namespace {

using namespace kora::com;
using namespace kora::component;

// Creates the object from the registry file of the library's test copy, with the driver and lock
// folders pointed at a temporary folder. folder_ is declared before the ScopedEnv members, so its
// path exists when they are set.
class ThrowingMember : public testing::Test {
  protected:
    ThrowingMember() {
        CoInitialize(nullptr);
        EXPECT_EQ(CoCreateInstance(CLSID_KoraLxGPKICrypt, nullptr, CLSCTX_ALL, IID_IKoraLxGPKICrypt,
                                   crypt_.putVoid()),
                  S_OK)
            << lastComLoadError();
    }
    ~ThrowingMember() override {
        crypt_.reset();
        CoUninitialize();
    }
    // Starts from -1, so a call that leaves the output untouched shows up as -1 rather than as a
    // code.
    LONG lastError() {
        LONG code = -1;
        EXPECT_EQ(crypt_->get_lastError(&code), S_OK);
        return code;
    }

    kora::test::TempFolder folder_;
    kora::test::ScopedEnv registry_{"KORAVELTRA_COM_REGISTRY", KV_TEST_THROWING_COMPONENT_REGISTRY};
    kora::test::ScopedEnv drivers_{"KORAVELTRA_PKCS11_DIR", folder_.path().string()};
    kora::test::ScopedEnv locks_{"KORAVELTRA_LOCK_DIR", folder_.path().string()};
    ComPtr<IKoraLxGPKICrypt> crypt_;
};

TEST_F(ThrowingMember, becomesAFailureAnswerAndTheObjectGoesOn) {
    ASSERT_TRUE(crypt_);
    struct Case {
        const char* setting;
        HRESULT expected;
    } const cases[] = {{"GPKI_VerifyPIN", E_FAIL}, {"gpki_verifypin:int", E_UNEXPECTED}};
    for (const auto& c : cases) {
        // The variable is set only for this iteration. The next case and the GetVersion part start
        // from their own setting.
        kora::test::ScopedEnv member("KORAVELTRA_TEST_THROWING_MEMBER", c.setting);
        LONG ret = -1;
        EXPECT_EQ(crypt_->GPKI_VerifyPIN(nullptr, 0, &ret), c.expected) << c.setting;
        EXPECT_EQ(ret, kGeneralFailure) << c.setting;
        EXPECT_EQ(lastError(), kGeneralFailure) << c.setting;
        // Another member of the same object still answers.
        LONG failures = -1;
        // A call to another member right after the throwing one must answer S_OK and put lastError
        // back to kOk.
        EXPECT_EQ(crypt_->GPKI_GetErrorPINCount(&failures), S_OK);
        EXPECT_EQ(lastError(), kOk);
    }
    // Unset, GetVersion is the member that throws; also when called through IDispatch.
    kora::test::ScopedEnv member("KORAVELTRA_TEST_THROWING_MEMBER", "");
    BStr version;
    EXPECT_EQ(crypt_->GetVersion(0, version.put()), E_FAIL);
    // The failed call must leave the output string null.
    EXPECT_TRUE(version.null());
    VARIANT argument;
    VariantInit(&argument);
    argument.vt = VT_I4;
    // One positional VT_I4 argument and no named arguments, in the layout Invoke expects.
    DISPPARAMS params{&argument, nullptr, 1, 0};
    VARIANT result;
    VariantInit(&result);
    // Dispatch id 56 is called as a method. The same failure must come back through Invoke, with
    // the result variant left VT_EMPTY.
    EXPECT_EQ(crypt_->Invoke(56, IID_NULL, 0, DISPATCH_METHOD, &params, &result, nullptr, nullptr), E_FAIL);
    EXPECT_EQ(result.vt, VT_EMPTY);
    EXPECT_EQ(lastError(), kGeneralFailure);
}

// Reads each library whole as bytes and searches for the variable's name. The test copy must
// contain it, and the library in the program folder must not. An empty read fails the test, so a
// missing file cannot pass the second check.
TEST(ThrowingComponent, hookIsOnlyInTheTestCopyOfTheLibrary) {
    const auto contains = [](const std::filesystem::path& library, const std::string& text) {
        std::ifstream in(library, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), {});
        EXPECT_FALSE(bytes.empty()) << library;
        return bytes.find(text) != std::string::npos;
    };
    const std::filesystem::path testCopy =
        std::filesystem::path(KV_TEST_THROWING_COMPONENT_REGISTRY).parent_path() / "KoraLxGPKICryptATL.so";
    EXPECT_TRUE(contains(testCopy, "KORAVELTRA_TEST_THROWING_MEMBER"));
    EXPECT_FALSE(contains(KV_TEST_PROGRAM_DIR "/KoraLxGPKICryptATL.so", "KORAVELTRA_TEST_THROWING_MEMBER"));
}

} // namespace
