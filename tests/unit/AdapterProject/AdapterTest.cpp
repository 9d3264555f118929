// The adapter library as the service loads it: dlopen of the built file, requests through
// its two exports, the component created through the class registry beside the programs.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "LoadedAdapter.h"
#include "TempFolder.h"
#include "VeltraUtil/DomainListSetting.h"
#include "VeltraUtil/JsonMap.h"

namespace {

// Loads the adapter once for the suite with no display and releases it after every test, so each
// test starts locked.
class Adapter : public testing::Test {
protected:
    static void SetUpTestSuite() {
        // No desktop here: a PIN dialog cannot be shown (5001).
        unsetenv("DISPLAY");
        // WAYLAND_DISPLAY is cleared too, so neither variable can point at a desktop.
        unsetenv("WAYLAND_DISPLAY");
        adapter_ = std::make_unique<kora::test::LoadedAdapter>();
        ASSERT_TRUE(adapter_->loaded()) << dlerror();
        // The two entry points are kept in statics so call and the tests reach them without the
        // adapter object.
        callMethod_ = adapter_->callMethod;
        callJsonMapMethod_ = adapter_->callJsonMapMethod;
    }
    static void TearDownTestSuite() { adapter_.reset(); }

    // Veltra_Release relocks the adapter, so an unlock in one test cannot carry into the next.
    void TearDown() override { call(R"({"FunctionName": "Veltra_Release", "VeltraFunctionIndex": "-3"})"); }

    static std::string call(const std::string& json) {
        const char* answer = callMethod_(json.c_str());
        // A null answer is recorded as a failure and turned into <null>, since building a
        // std::string from null is undefined.
        EXPECT_NE(answer, nullptr);
        return answer ? answer : "<null>";
    }
    static std::string unlockFrom(const char* origin) {
        return call(std::string(R"({"FunctionName": "Veltra_Unlock", "url": ")") + origin + "\"}");
    }

    static inline std::unique_ptr<kora::test::LoadedAdapter> adapter_;
    static inline kora::test::LoadedAdapter::CallMethod callMethod_ = nullptr;
    static inline kora::test::LoadedAdapter::CallJsonMapMethod callJsonMapMethod_ = nullptr;
};

TEST_F(Adapter, exportsOnlyItsTwoEntryPoints) {
    ASSERT_NE(callMethod_, nullptr);
    ASSERT_NE(callJsonMapMethod_, nullptr);
    // Internal helpers must not be reachable through dlsym; only the two entry points are.
    EXPECT_EQ(dlsym(adapter_->handle(), "initAdapter"), nullptr);
    EXPECT_EQ(dlsym(adapter_->handle(), "parseJsonMap"), nullptr);
}

TEST_F(Adapter, versionIsFoundByIndexAndByNameInAnyCase) {
    // Index -1 and a lower-case name both reach Veltra_GetVersion, which answers with commas where
    // GetVersion uses dots.
    EXPECT_EQ(call(R"({"FunctionName": "Veltra_GetVersion", "VeltraFunctionIndex": "-1"})"), "1,0,20,1217");
    EXPECT_EQ(call(R"({"FunctionName": "veltra_getversion"})"), "1,0,20,1217");
}

TEST_F(Adapter, componentFunctionsWaitForAnAllowedOrigin) {
    EXPECT_EQ(call(R"({"FunctionName": "GetVersion", "flag": "0"})"), "61908");
    // 61908 is the refusal before any allowed origin has unlocked the component; an unknown https
    // site is refused the same way.
    EXPECT_EQ(unlockFrom("https://evil.example"), "61908");
    EXPECT_EQ(unlockFrom("https://localhost:8443"), "0");
    EXPECT_EQ(call(R"({"FunctionName": "GetVersion", "flag": "0"})"), "1.0.20.1217");
    EXPECT_EQ(unlockFrom("https://evil.example"), "0"); // stays unlocked until released
}

// An operator's site listed in the allowed-domain file unlocks the card over https only;
// over plain http anyone on the way could have changed the page. The service's own
// loop-back pages may still use http.
TEST_F(Adapter, plainHttpUnlocksOnlyFromThisMachine) {
    if (geteuid() != 0) GTEST_SKIP() << "the allowed-domain file must belong to root";
    kora::test::TempFolder folder;
    std::filesystem::create_directory(folder / "koraveltra");
    // Domains are separated by semicolons; the file sits in a koraveltra folder under the
    // directory KORAVELTRA_SYSCONF_DIR names.
    std::ofstream(folder / "koraveltra" / kora::kAdapterDomainsFile)
        << "operator.example;localhost;127.0.0.1\n";
    kora::test::ScopedEnv sysconf("KORAVELTRA_SYSCONF_DIR", folder.path().string());
    const std::pair<const char*, const char*> cases[] = {
        {"http://operator.example", "61908"},
        {"http://operator.example:80", "61908"},
        {"https://operator.example", "0"},
        {"http://localhost:8080", "0"},
        {"http://127.0.0.1", "0"},
    };
    for (const auto& [origin, answer] : cases) {
        EXPECT_EQ(unlockFrom(origin), answer) << origin;
        // Release after each case, since a successful unlock would otherwise make the next case
        // answer 0 whatever its origin.
        call(R"({"FunctionName": "Veltra_Release", "VeltraFunctionIndex": "-3"})");
    }
}

struct IndexCase {
    const char* name;
    const char* request;
    const char* expected;
};

TEST_F(Adapter, functionIndexIsUsedWhenItNamesTheSameFunctionElseTheNameDecides) {
    ASSERT_EQ(unlockFrom("https://127.0.0.1"), "0");
    // Index 48 names GetVersion; indexes 1, 62 and -4 name another function, lie past the table or
    // fall below the system indexes, so the name decides; unknown or missing names give 61005 and
    // malformed JSON an empty answer.
    const IndexCase cases[] = {
        {"matchingIndex", R"({"FunctionName": "GetVersion", "VeltraFunctionIndex": "48"})", "1.0.20.1217"},
        {"otherFunctionsIndex", R"({"FunctionName": "GetVersion", "VeltraFunctionIndex": "1"})", "1.0.20.1217"},
        {"indexPastTheEnd", R"({"FunctionName": "GetVersion", "VeltraFunctionIndex": "62"})", "1.0.20.1217"},
        {"indexBelowSystemRange", R"({"FunctionName": "GetVersion", "VeltraFunctionIndex": "-4"})", "1.0.20.1217"},
        {"noIndex", R"({"FunctionName": "getversion"})", "1.0.20.1217"},
        {"unknownName", R"({"FunctionName": "NoSuchFunction"})", "61005"},
        {"noName", R"({"flag": "0"})", "61005"},
        {"notJson", R"({"FunctionName": )", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(call(c.request), c.expected) << c.name;
}

TEST_F(Adapter, missingParametersAreRefusedOnlyWhenThePageAsksForTheCheck) {
    ASSERT_EQ(unlockFrom("https://localhost"), "0");
    // Without the check the call goes ahead with a null PIN, for which the component
    // would ask its PIN dialog (which cannot be shown here).
    EXPECT_EQ(call(R"({"FunctionName": "GPKI_VerifyPIN", "iFlags": "0"})"), "5001");
    // With AdapterJsonKeyCheck the missing PIN is refused with 61016 instead of reaching the
    // dialog.
    EXPECT_EQ(call(R"({"FunctionName": "GPKI_VerifyPIN", "iFlags": "0", "AdapterJsonKeyCheck": "true"})"),
              "61016");
}

TEST_F(Adapter, resultKindsBecomeText) {
    ASSERT_EQ(unlockFrom("https://localhost"), "0");
    EXPECT_EQ(call(R"({"FunctionName": "SetCodePage", "codePage": "65001"})"), "0");          // no result
    EXPECT_EQ(call(R"({"FunctionName": "GPKI_SetReaderSlot", "iFlags": "0", "slot": "2"})"), "0"); // integer
    EXPECT_EQ(call(R"({"FunctionName": "get_lastError"})"), "0");
    EXPECT_EQ(call(R"({"FunctionName": "GPKI_GetCachedCert"})"), "");                     // empty text
    EXPECT_EQ(call(R"({"FunctionName": "get_lastError"})"), "9111");                      // no kept session
    EXPECT_EQ(call(R"({"FunctionName": "GPKI_EnumCerts", "iFlags": "0"})"), "");          // empty list
    // outCodePage UTF8 makes the decoded bytes come back as text.
    EXPECT_EQ(call(R"({"FunctionName": "GPKI_Base64Decode", "base64String": "QUI=", "outCodePage": "UTF8"})"),
              "AB");
    EXPECT_EQ(call(R"({"FunctionName": "GPKI_Base64Decode", "base64String": "5pel8J+UkQ==", "outCodePage": "UTF8"})"),
              "\u65e5\U0001F511"); // three- and four-byte UTF-8
}

TEST_F(Adapter, componentMemberThatThrowsAnswers61011AndTheAdapterGoesOn) {
    // The registry points at a component whose named member throws.
    kora::test::ScopedEnv registry("KORAVELTRA_COM_REGISTRY", KV_TEST_THROWING_COMPONENT_REGISTRY);
    call(R"({"FunctionName": "Veltra_Release", "VeltraFunctionIndex": "-3"})"); // the next call creates the copy
    for (const char* setting : {"GetVersion", "GetVersion:int"}) {
        kora::test::ScopedEnv member("KORAVELTRA_TEST_THROWING_MEMBER", setting);
        ASSERT_EQ(unlockFrom("https://localhost"), "0");
        // The throwing call answers 61011, yet the following calls still answer, so one throw does
        // not stop the adapter.
        EXPECT_EQ(call(R"({"FunctionName": "GetVersion", "flag": "0"})"), "61011") << setting;
        EXPECT_EQ(call(R"({"FunctionName": "get_lastError"})"), "5001") << setting;
        EXPECT_EQ(call(R"({"FunctionName": "GPKI_GetErrorPINCount"})"), "0") << setting;
    }
}

TEST_F(Adapter, aComponentThatCannotBeCreatedIsReportedAndTriedAgainNextTime) {
    kora::test::TempFolder folder;
    {
        kora::test::ScopedEnv noRegistry("KORAVELTRA_COM_REGISTRY", (folder.path() / "none.reg").string());
        // The registry file does not exist in the fresh folder, so creation fails with 61905.
        EXPECT_EQ(call(R"({"FunctionName": "Veltra_GetVersion"})"), "61905");
    }
    // Once noRegistry leaves scope the same call succeeds, so a failed creation is not remembered.
    EXPECT_EQ(call(R"({"FunctionName": "Veltra_GetVersion"})"), "1,0,20,1217");
}

TEST_F(Adapter, releaseEmptiesTheAnswerAndTheNextCallStartsAgain) {
    ASSERT_EQ(unlockFrom("https://localhost"), "0");
    // Release answers empty text and relocks: component functions answer 61908 until the next
    // unlock.
    EXPECT_EQ(call(R"({"FunctionName": "Veltra_Release"})"), "");
    EXPECT_EQ(call(R"({"FunctionName": "GetVersion", "flag": "0"})"), "61908");
    ASSERT_EQ(unlockFrom("https://localhost"), "0");
    EXPECT_EQ(call(R"({"FunctionName": "GetVersion", "flag": "0"})"), "1.0.20.1217");
}

TEST_F(Adapter, jsonMapEntryReadsTheCallersRecordAndLeavesItAlone) {
    kora::JsonMapPtr request(parseJsonMap(R"({"FunctionName": "Veltra_GetVersion"})"));
    ASSERT_TRUE(request);
    // This entry point takes an already parsed record and the function name separately.
    EXPECT_STREQ(callJsonMapMethod_(request.get(), "Veltra_GetVersion"), "1,0,20,1217");
    // count stays 1, so the call adds nothing to the caller's record.
    EXPECT_EQ(request->count, 1);
    // A null record or a null name gives empty text, not a null pointer.
    EXPECT_STREQ(callJsonMapMethod_(nullptr, "Veltra_GetVersion"), "");
    EXPECT_STREQ(callJsonMapMethod_(request.get(), nullptr), "");
}

} // namespace
