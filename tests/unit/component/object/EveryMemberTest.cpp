// Every member of the interface, called through the member table the adapter uses, must
// answer S_OK for missing, empty, huge and malformed arguments and never crash.
#include <string>

#include <gtest/gtest.h>

#include "KoraLxGPKICrypt/IKoraLxGPKICrypt.h"
#include "KoraLxGPKICrypt/InterfaceMembers.h"
#include "TempFolder.h"
#include "com/Bstr.h"
#include "com/ComPtr.h"
#include "com/Runtime.h"

namespace {

using namespace kora::com;
using namespace kora::component;

// One way of filling every argument of a member. name labels the test instance. text goes into
// each text parameter unless null is set. integer goes into each integer parameter.
struct ArgumentShape {
    const char* name;
    std::u16string text; // every text parameter gets this (null for "missing")
    bool null;
    LONG integer;
};

// The registry points at the test program's class file, and the PKCS#11 and lock folders point at
// a temporary folder. folder_ is declared before the ScopedEnv members, so its path exists when
// they are built.
class EveryMember : public testing::TestWithParam<ArgumentShape> {
protected:
    EveryMember()
        : registry_("KORAVELTRA_COM_REGISTRY", KV_TEST_PROGRAM_DIR "/com-classes.reg"),
          pkcs11_("KORAVELTRA_PKCS11_DIR", folder_.path().string()),
          locks_("KORAVELTRA_LOCK_DIR", folder_.path().string()) {
        CoInitialize(nullptr);
        EXPECT_EQ(CoCreateInstance(CLSID_KoraLxGPKICrypt, nullptr, CLSCTX_ALL, IID_IKoraLxGPKICrypt,
                                   crypt_.putVoid()),
                  S_OK);
    }
    ~EveryMember() override {
        // The interface pointer is released before CoUninitialize, while the runtime is still
        // initialized.
        crypt_.reset();
        CoUninitialize();
    }

    kora::test::TempFolder folder_;
    kora::test::ScopedEnv registry_, pkcs11_, locks_;
    ComPtr<IKoraLxGPKICrypt> crypt_;
};

TEST_P(EveryMember, answersWithoutFailingOrCrashing) {
    ASSERT_TRUE(crypt_);
    const auto& shape = GetParam();
    for (const auto& member : interfaceMembers()) {
        // One BStr per member is shared by all of that member's text parameters. The "missing"
        // shape leaves it null, so every text argument is a null BSTR.
        BStr text = shape.null ? BStr() : BStr(shape.text);
        CallArgs args;
        // Only the first paramCount slots are filled, and each gets the same text and integer.
        for (int i = 0; i < member.paramCount(); ++i) {
            args.text[static_cast<std::size_t>(i)] = text.get();
            args.integer[static_cast<std::size_t>(i)] = shape.integer;
        }
        CallResult result;
        EXPECT_EQ(member.call(*crypt_, args, result), S_OK) << member.name;
        LONG lastError = 0;
        // lastError must stay readable after every call, whatever the member answered.
        EXPECT_EQ(crypt_->get_lastError(&lastError), S_OK);
    }
}

// The shapes are: a null text; an empty text with -1; 1 << 20 = 1048576 'A's with LONG's maximum;
// a certificate header, '@@', an embedded NUL, "zz" and U+FFFF with LONG's minimum, where the
// explicit length 34 keeps the characters after the NUL; and a short PEM block. Each name becomes
// the test's suffix.
INSTANTIATE_TEST_SUITE_P(
    Shapes, EveryMember,
    testing::Values(ArgumentShape{"missing", u"", true, 0}, ArgumentShape{"empty", u"", false, -1},
                    ArgumentShape{"huge", std::u16string(1 << 20, u'A'), false, 0x7fffffff},
                    ArgumentShape{"malformed", std::u16string(u"-----BEGIN CERTIFICATE-----\n@@\0zz\uFFFF", 34), false, -2147483647 - 1},
                    ArgumentShape{"pem", u"-----BEGIN PKCS7-----\nMIIB\n-----END PKCS7-----\n", false, 0x1000}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

} // namespace
