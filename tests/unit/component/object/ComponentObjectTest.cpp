// The component as the adapter sees it: created through CoCreateInstance from the class
// registry beside the programs, called through its dual interface and through IDispatch.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "KoraLxGPKICrypt/IKoraLxGPKICrypt.h"
#include "component/ComponentCodes.h"
#include "TempFolder.h"
#include "com/Bstr.h"
#include "com/ComPtr.h"
#include "com/Runtime.h"
#include "com/Variant.h"

namespace {

namespace fs = std::filesystem;
using namespace kora::com;
using namespace kora::component;

BStr text(const char* utf8) { return BStr::fromUtf8(utf8); }

// bstrToUtf8 yields no value for a BSTR it cannot convert; "<invalid>" then shows in the failed
// comparison.
std::string utf8(BSTR value) { return bstrToUtf8(value).value_or("<invalid>"); }

void writeText(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
// A file that cannot be opened reads as an empty string, because the stream iterators then give an
// empty range.
std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class ComponentObject : public testing::Test {
protected:
    // The component is pointed at the class registry beside the test programs and at this test's
    // own driver and configuration folders.
    ComponentObject()
        : registry_(kComRegistryEnvironmentName, KV_TEST_PROGRAM_DIR "/com-classes.reg"),
          pkcs11_("KORAVELTRA_PKCS11_DIR", (folder_ / "pkcs11").string()),
          sysconf_("KORAVELTRA_SYSCONF_DIR", (folder_ / "etc").string()) {
        // The driver folder starts empty, so no driver is found unless a test copies one in.
        fs::create_directories(folder_ / "pkcs11");
        // No desktop here: a PIN dialog cannot be shown (5001).
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        CoInitialize(nullptr);
        // EXPECT rather than ASSERT, so a failed creation only records the error here; each test
        // then stops at its own ASSERT_TRUE(crypt_).
        const HRESULT hr = CoCreateInstance(CLSID_KoraLxGPKICrypt, nullptr, CLSCTX_ALL, IID_IKoraLxGPKICrypt,
                                            crypt_.putVoid());
        EXPECT_EQ(hr, S_OK) << lastComLoadError();
    }
    ~ComponentObject() override {
        // The interface is released while the COM runtime is still initialised, before
        // CoUninitialize.
        crypt_.reset();
        CoUninitialize();
    }

    LONG lastError() {
        // -12345 stays if get_lastError does not write the code, so a silent failure cannot pass
        // as a real code.
        LONG code = -12345;
        EXPECT_EQ(crypt_->get_lastError(&code), S_OK);
        return code;
    }

    static constexpr const char* kComRegistryEnvironmentName = "KORAVELTRA_COM_REGISTRY";
    // folder_ is declared before the ScopedEnv members, so it exists when their initialisers take
    // its path.
    kora::test::TempFolder folder_;
    kora::test::ScopedEnv registry_, pkcs11_, sysconf_;
    ComPtr<IKoraLxGPKICrypt> crypt_;
};

TEST_F(ComponentObject, versionIsTheOneCompiledIn) {
    ASSERT_TRUE(crypt_);
    BStr version;
    EXPECT_EQ(crypt_->GetVersion(0, version.put()), S_OK);
    EXPECT_EQ(utf8(version.get()), "1.0.20.1217");
    EXPECT_EQ(lastError(), kOk);
}

TEST_F(ComponentObject, lastErrorSurvivesSetCodePageAndReadFileIsNotSupported) {
    ASSERT_TRUE(crypt_);
    BStr bytes;
    // GPKI_ReadFile still returns S_OK and only leaves its output null.
    EXPECT_EQ(crypt_->GPKI_ReadFile(text("/etc/hostname").get(), 0, bytes.put()), S_OK);
    EXPECT_TRUE(bytes.null());
    EXPECT_EQ(crypt_->SetCodePage(65001), S_OK);
    // SetCodePage does not overwrite the code GPKI_ReadFile left.
    EXPECT_EQ(lastError(), kNotSupported);
}

TEST_F(ComponentObject, verifyUrlChecksTheBuiltInListOnceAndThenStaysVerified) {
    ASSERT_TRUE(crypt_);
    INT ret = -1;
    // A host that merely begins with "localhost" is refused, and so is a null URL.
    crypt_->VerifyURL(text("https://localhost.evil.example/").get(), 0, &ret);
    EXPECT_EQ(ret, kUrlNotAllowed);
    crypt_->VerifyURL(nullptr, 0, &ret);
    EXPECT_EQ(ret, kUrlNotAllowed);
    crypt_->VerifyURL(text("https://127.0.0.1:56469/page").get(), 0, &ret);
    EXPECT_EQ(ret, kOk);
    crypt_->VerifyURL(text("no address").get(), 0, &ret);
    EXPECT_EQ(ret, kOk);
    EXPECT_EQ(lastError(), kOk);
}

TEST_F(ComponentObject, driverChoiceAcceptsOnlyBareNamesOfRealDrivers) {
    ASSERT_TRUE(crypt_);
    // A test driver copied under a vendor name is the one real driver in the folder.
    fs::copy_file(KV_TEST_P11_PLUGIN_DIR "/FakeDriver.so", folder_ / "pkcs11" / "vendor-pkcs11.so");
    struct Case {
        const char* name;
        LONG expected;
    } const cases[] = {
        {"vendor-pkcs11.so", kOk},
        {"", kOk},
        {"../vendor-pkcs11.so", kBadArgument},
        {"C:\\drivers\\vendor.so", kBadArgument},
        {"missing-pkcs11.so", 9110},
    };
    for (const auto& c : cases) {
        LONG rtn = -1;
        crypt_->GPKI_SetPKCS11Driver(text(c.name).get(), &rtn);
        EXPECT_EQ(rtn, c.expected) << c.name;
        EXPECT_EQ(lastError(), c.expected) << c.name;
    }
    LONG rtn = -1;
    crypt_->GPKI_SetPKCS11Driver(nullptr, &rtn);
    EXPECT_EQ(rtn, kBadArgument);
}

TEST_F(ComponentObject, readerSlotAndXmlFoldersAnswerSuccess) {
    ASSERT_TRUE(crypt_);
    LONG rtn = -1;
    // Even a negative slot answers kOk.
    crypt_->GPKI_SetReaderSlot(0, -5, &rtn);
    EXPECT_EQ(rtn, kOk);
    // A list with empty entries is accepted, an empty text is not.
    crypt_->SetXMLReferenceDirs(text("/a,,/b,").get());
    EXPECT_EQ(lastError(), kOk);
    crypt_->SetXMLReferenceDirs(text("").get());
    EXPECT_EQ(lastError(), kBadArgument);
}

TEST_F(ComponentObject, attributeCertificateComesFromTheUserDataLibrary) {
    ASSERT_TRUE(crypt_);
    BStr cert;
    crypt_->GPKI_GetAttributeCert(text("Reader 1").get(), text("1234").get(), 0, cert.put());
    // Before the library exists the call fails and leaves cert null.
    EXPECT_EQ(lastError(), kGeneralFailure); // no library yet
    EXPECT_TRUE(cert.null());

    // The library is found under this file name in the driver folder.
    fs::copy_file(KV_TEST_OBJECT_PLUGIN_DIR "/UserDataLibrary.so", folder_ / "pkcs11" / "ICCDFCDLL1002.so");
    crypt_->GPKI_GetAttributeCert(text("Reader 1").get(), text("1234").get(), 0, cert.put());
    ASSERT_EQ(lastError(), kOk);
    // "R" (the reader's first letter) + "attribute-certificate", base64 with its closing line feed.
    EXPECT_EQ(utf8(cert.get()), "UmF0dHJpYnV0ZS1jZXJ0aWZpY2F0ZQ==\n");

    // A null reader name gives 6001.
    crypt_->GPKI_GetAttributeCert(nullptr, text("0000").get(), 0, cert.put());
    EXPECT_EQ(lastError(), 6001);
}

TEST_F(ComponentObject, replugStopsAtTheCodeWindowAndATemplateWithoutItsSignatureIsRefused) {
    ASSERT_TRUE(crypt_);
    BStr signature;
    // The template has no element with this id.
    crypt_->GPKI_XMLSignTemplate(text("1234").get(), text("<a/>").get(), text("id").get(), 0, signature.put());
    EXPECT_TRUE(signature.null());
    EXPECT_EQ(lastError(), kNotFound); // no element with that id: refused before the card
    INT rtn = -1;
    crypt_->DetectReplug(0, 10, &rtn); // no re-plug asked for: nothing to do
    EXPECT_EQ(rtn, kOk);
    // The verification code comes first and cannot be shown here: the re-plug never starts.
    crypt_->DetectReplug(0x8000 | 0x10000, 10, &rtn);
    EXPECT_EQ(rtn, kGeneralFailure);
    EXPECT_EQ(lastError(), kGeneralFailure);
    LONG failures = -1;
    // The count stays 0 and the call succeeds: no PIN attempt was counted.
    crypt_->GPKI_GetErrorPINCount(&failures);
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(lastError(), kOk);
}

TEST_F(ComponentObject, emptyPinAsksTheDialogBeforeAnyCardAccess) {
    ASSERT_TRUE(crypt_);
    BStr signature;
    // An empty PIN sends the call to the PIN dialog first.
    crypt_->GPKI_SignData(text("").get(), text("data").get(), nullptr, 0, signature.put());
    EXPECT_TRUE(signature.null());
    EXPECT_EQ(lastError(), kGeneralFailure); // the dialog cannot be shown here
    BStr cached;
    crypt_->GPKI_GetCachedCert(cached.put());
    // With nothing signed in a kept session, 9111 is returned.
    EXPECT_EQ(lastError(), 9111); // no kept session
}

TEST_F(ComponentObject, decryptToFileNeverWritesThroughALinkOrIntoASpecialFile) {
    ASSERT_TRUE(crypt_);
    const fs::path linked = folder_ / "linked.txt";
    writeText(linked, "the link's target");
    fs::create_symlink(linked, folder_ / "link");
    // A FIFO target would block an open() for writing until a reader appears.
    ASSERT_EQ(mkfifo((folder_ / "fifo").c_str(), 0600), 0);
    fs::create_directory(folder_ / "folder");
    writeText(folder_ / "old.txt", "old content");
    const BStr cipher = text("MIIBAA==");

    // Refused before the card is asked; a FIFO is not opened (which would hang).
    for (const char* target : {"link", "fifo", "folder"}) {
        LONG rtn = -1;
        crypt_->GPKI_Decrypt2File(cipher.get(), text((folder_ / target).c_str()).get(), 0, 0, &rtn);
        EXPECT_EQ(rtn, kOutputFileNotWritable) << target;
    }
    // A regular file may be replaced, but the card step fails here: no smart-card service runs.
    LONG rtn = -1;
    // Reaching kSmartCardServiceStopped shows a regular file passed the target checks and the call
    // went on to the card.
    crypt_->GPKI_Decrypt2File(cipher.get(), text((folder_ / "old.txt").c_str()).get(), 0, 0, &rtn);
    EXPECT_EQ(rtn, kSmartCardServiceStopped);
    EXPECT_TRUE(fs::is_symlink(folder_ / "link"));
    EXPECT_EQ(readText(linked), "the link's target");
    EXPECT_TRUE(fs::is_fifo(folder_ / "fifo"));
    EXPECT_TRUE(fs::is_empty(folder_ / "folder"));
    // A failed decryption leaves the old file whole and nothing beside it.
    EXPECT_EQ(readText(folder_ / "old.txt"), "old content");
    // Any name beginning with a dot counts as left behind; every entry the test made begins with a
    // letter.
    for (const auto& entry : fs::directory_iterator(folder_.path()))
        EXPECT_NE(entry.path().filename().string().front(), '.') << entry.path();
}

TEST_F(ComponentObject, dispatchFindsMembersByNameAndCallsThemByDispId) {
    ASSERT_TRUE(crypt_);
    std::u16string name = u"getversion";
    LPOLESTR names[] = {name.data()};
    DISPID dispId = 0;
    // The lower-case name still resolves, so names are matched regardless of case.
    ASSERT_EQ(crypt_->GetIDsOfNames(IID_NULL, names, 1, 0, &dispId), S_OK);
    EXPECT_EQ(dispId, 56);

    VARIANT argument;
    VariantInit(&argument);
    argument.vt = VT_I4;
    // One positional argument and no named ones; the fields are the argument array, named-argument
    // ids, argument count and named count.
    DISPPARAMS params{&argument, nullptr, 1, 0};
    VARIANT result;
    VariantInit(&result);
    ASSERT_EQ(crypt_->Invoke(dispId, IID_NULL, 0, DISPATCH_METHOD, &params, &result, nullptr, nullptr), S_OK);
    ASSERT_EQ(result.vt, VT_BSTR);
    EXPECT_EQ(utf8(result.bstrVal), "1.0.20.1217");
    VariantClear(&result);

    std::u16string unknown = u"NoSuchMethod";
    names[0] = unknown.data();
    EXPECT_EQ(crypt_->GetIDsOfNames(IID_NULL, names, 1, 0, &dispId), DISP_E_UNKNOWNNAME);
    // DispId 23 belongs to no member.
    EXPECT_EQ(crypt_->Invoke(23, IID_NULL, 0, DISPATCH_METHOD, &params, &result, nullptr, nullptr),
              DISP_E_MEMBERNOTFOUND);
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    // GetVersion takes one argument, so calling it with none is refused.
    EXPECT_EQ(crypt_->Invoke(56, IID_NULL, 0, DISPATCH_METHOD, &none, &result, nullptr, nullptr),
              DISP_E_BADPARAMCOUNT);
    // A null BSTR where a number is expected is refused, and argErr names argument index 0.
    argument.vt = VT_BSTR;
    argument.bstrVal = nullptr;
    UINT argErr = 99;
    EXPECT_EQ(crypt_->Invoke(56, IID_NULL, 0, DISPATCH_METHOD, &params, &result, nullptr, &argErr),
              DISP_E_TYPEMISMATCH);
    EXPECT_EQ(argErr, 0u);
}

} // namespace
