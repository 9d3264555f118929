// What the record writes to the log: the dump with its masking, and the messages of
// its failures. Logging is switched on for each test with a settings file of its own.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "JsonTestSupport.h"
#include "TempFolder.h"
#include "VeltraUtil/Log.h"

namespace {

namespace fs = std::filesystem;
using kora::test::parse;
using kora::test::take;

// Gives each test a temporary folder and points the config, runtime, home and lock directories
// into it through scoped environment variables. The settings file written there sends the log to
// logs/json.txt at level 5.
class JsonMapLog : public ::testing::Test {
  protected:
    // Members are built in declaration order. folder_ is declared before the four ScopedEnv
    // members, so its path already exists when their initializers read it.
    JsonMapLog()
        : sysconf_("KORAVELTRA_SYSCONF_DIR", (folder_ / "etc").string()),
          runtime_("XDG_RUNTIME_DIR", (folder_ / "run").string()), home_("HOME", (folder_ / "home").string()),
          locks_("KORAVELTRA_LOCK_DIR", folder_.path().string()) {
        // The folders must exist first, or the ofstream below cannot open the settings file and
        // the log has no folder to write into.
        for (const char* sub : {"etc", "run", "home", "logs"})
            fs::create_directories(folder_ / sub);
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement. It is therefore complete before SetUp calls setLog.
        std::ofstream(folder_ / "etc" / "KoraVeltra.ini")
            << "[KoraVeltra]\nLog File=" << (folder_ / "logs" / "json.txt").string() << "\nLog Level=5";
    }
    // SetUp runs after the constructor, so the settings file is already in place. If logging
    // cannot start, the test stops here.
    void SetUp() override { ASSERT_TRUE(setLog("KoraVeltra")); }
    // Logging stops in the destructor body. The environment variables and the temporary folder are
    // only torn down afterwards, when the members are destroyed.
    ~JsonMapLog() override { stopLog(); }

    // The message and data part of every wrapped line written so far.
    std::vector<std::string> messages() const {
        // Every file in the logs folder is read, in whatever order directory_iterator gives, so
        // one test's output is collected wherever it was written.
        std::vector<std::string> found;
        for (const auto& file : fs::directory_iterator(folder_ / "logs")) {
            std::ifstream in(file.path());
            for (std::string line; std::getline(in, line);) {
                // "... [KoraVeltra][Label] message+data"
                const std::size_t prefix = line.find("[KoraVeltra][");
                if (prefix == std::string::npos) continue;
                // The first "] " after the tag ends the label bracket. For example, "t
                // [KoraVeltra][Info] abc" yields "abc", because "][" between the two tags does not
                // match.
                found.push_back(line.substr(line.find("] ", prefix) + 2));
            }
        }
        return found;
    }
    // Only a whole-line match counts, and the log files are read again on every call.
    bool logged(const std::string& message) const {
        for (const std::string& line : messages())
            if (line == message) return true;
        return false;
    }

    kora::test::TempFolder folder_;
    kora::test::ScopedEnv sysconf_, runtime_, home_, locks_;
};

// The dump lists entries in the record's case-insensitive key order. A masked value becomes one
// star per character, so "1234" becomes "****". Note is masked only because Note_VeltraHide is
// TRUE, while Path stays visible because its flag is "no".
TEST_F(JsonMapLog, dumpMasksSecretsButNotTheSystemsOwnKeys) {
    const auto map =
        parse(R"({"userPin":"1234","PW":"ab","OldPassword":"xyz","Veltra_share_secret":"s3cr3t",)"
              R"("VeltraPinCache":"99","Note":"abc","Note_VeltraHide":"TRUE","Path":"a*b",)"
              R"("Path_VeltraHide":"no","empty":""})");
    ASSERT_NE(map, nullptr);
    // A key with no value is added; the dump shows it as "[empty]", whereas the empty string
    // prints nothing after the colon.
    ASSERT_TRUE(setJsonMapValue(map.get(), "none", nullptr));
    displayJsonMap(map.get());

    const std::vector<std::string> expected = {
        "= DISPLAY PARAMETER ===== start =====",
        "empty: ",
        "none: [empty]",
        "Note: ***",
        "Note_VeltraHide: TRUE",
        "OldPassword: ***",
        "Path: a*b",
        "Path_VeltraHide: no",
        "PW: **",
        "userPin: ****",
        "Veltra_share_secret: ******",
        "VeltraPinCache: 99",
        "= DISPLAY PARAMETER ===== end =====",
    };
    // Lines before the start marker are skipped, and the break at the first end marker keeps any
    // later dump out of the comparison.
    std::vector<std::string> dump;
    bool inDump = false;
    for (const std::string& line : messages()) {
        if (line == expected.front()) inDump = true;
        if (inDump) dump.push_back(line);
        if (line == expected.back()) break;
    }
    EXPECT_EQ(dump, expected);
}

// What pages hand over to sign, encrypt, decrypt or keep is masked like a PIN; the names
// of functions, sessions, flags, certificates and files stay readable.
TEST_F(JsonMapLog, dumpMasksTheDataOfEveryMemberAndKeepsTheRestReadable) {
    // Each of these values must come out as stars of the same length; for example, "to be signed"
    // has 12 characters and becomes 12 stars.
    const std::pair<const char*, const char*> masked[] = {
        {"sData", "to be signed"}, {"strData", "plain text"},    {"srcData", "raw"},
        {"strCipher", "MIIB"},     {"base64String", "c2VjcmV0"}, {"bstrXML", "<a>1</a>"},
        {"sXMLTemplate", "<t/>"},  {"strTemplate", "<doc/>"},    {"value", "kept text"},
        {"sOptPIN", "123456"},
    };
    const std::pair<const char*, const char*> visible[] = {
        {"FunctionName", "GPKI_SignData"},
        {"SessionId", "7"},
        {"iFlags", "256"},
        {"strCert", "MIIC"},
        {"bstrXMLFilePath", "/srv/a.xml"},
        {"bstrSignId", "sig1"},
        {"signcodepage", "65001"},
        {"channel", "c1"},
        {"domain_list", ".example.org"},
    };
    std::string json;
    // The first pair opens the object with "{" and every later pair is joined with ","; the
    // closing brace is added when the text is parsed.
    const auto add = [&json](const auto& pairs) {
        for (const auto& [key, value] : pairs)
            json += std::string(json.empty() ? "{" : ",") + "\"" + key + "\":\"" + value + "\"";
    };
    add(masked);
    add(visible);
    const auto map = parse(json + "}");
    ASSERT_NE(map, nullptr);
    displayJsonMap(map.get());

    for (const auto& [key, value] : masked)
        EXPECT_TRUE(logged(std::string(key) + ": " + std::string(std::strlen(value), '*'))) << key;
    for (const auto& [key, value] : visible)
        EXPECT_TRUE(logged(std::string(key) + ": " + value)) << key;
}

// The text is cut off inside a string, so parsing fails. The log must give only its length, and
// the loop checks that neither the PIN nor a member name reached any line.
TEST_F(JsonMapLog, requestThatFailsToParseLogsItsLengthNeverItsText) {
    const std::string request = R"({"FunctionName":"GPKI_SignData","sOptPIN":"123456","sData":"pay)";
    EXPECT_EQ(parse(request), nullptr);
    EXPECT_TRUE(logged("Error json: length " + std::to_string(request.size())));
    for (const std::string& line : messages()) {
        EXPECT_EQ(line.find("123456"), std::string::npos) << line;
        EXPECT_EQ(line.find("sData"), std::string::npos) << line;
    }
}

// The only entry is "blob", so it sits at index 0. Its bytes are set by hand, and the dump names
// the kind of value instead of printing it.
TEST_F(JsonMapLog, dumpShowsBinaryValuesByName) {
    const kora::JsonMapPtr map(newJsonMap());
    ASSERT_TRUE(setJsonMapValue(map.get(), "blob", nullptr));
    map->entries[0].binaryValue = static_cast<unsigned char*>(std::malloc(1));
    map->entries[0].binaryValue[0] = 7;
    map->entries[0].binaryLength = 1;
    displayJsonMap(map.get());
    EXPECT_TRUE(logged("blob: [binary_value]"));
}

TEST_F(JsonMapLog, failuresAreLoggedWithTheirMessages) {
    // "{}" has no pair to store, so parsing fails. The tokenizer's message is logged, along with
    // the text's length of 2.
    EXPECT_EQ(parse("{}"), nullptr);
    EXPECT_TRUE(logged("jsmn parse error"));
    EXPECT_TRUE(logged("Error json: length 2"));

    EXPECT_EQ(parseJsonMap(nullptr), nullptr);
    bool nullReported = false;
    for (const std::string& line : messages())
        nullReported |= line.starts_with("Parameter inputJsonStr is null at JsonMapParse.cpp ");
    EXPECT_TRUE(nullReported);

    const auto full = parse(kora::test::objectWithMembers(kJsonMapCapacity));
    ASSERT_NE(full, nullptr);
    EXPECT_FALSE(setJsonMapValue(full.get(), "extra", "x"));
    EXPECT_TRUE(logged("Json map is full: extra"));

    // The key check is switched on only around this lookup. Both globals are reset right after, so
    // no later test inherits them; the miss is still logged.
    jsonKeyCheckActive = true;
    EXPECT_EQ(take(getJsonMapValue(full.get(), "iFlags")), std::nullopt);
    jsonKeyCheckActive = false;
    jsonKeyCheckError = 0;
    EXPECT_TRUE(logged("Json map key not found: iFlags"));
}

TEST_F(JsonMapLog, encryptedValueLogsTheRecordAndTheSecretLookup) {
    // The encrypt flag sends the lookup of v through the cipher path. That path logs a dump, looks
    // up the shared secret and reports that "short" has only 5 bytes, yet the lookup still returns
    // the stored "00".
    const auto map = parse(R"({"v":"00","v_VeltraEncryptFlag":"true","Veltra_share_secret":"short"})");
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(take(getJsonMapValue(map.get(), "v")), "00");
    EXPECT_TRUE(logged("= DISPLAY PARAMETER ===== start ====="));
    EXPECT_TRUE(logged("find key: Veltra_share_secret"));
    EXPECT_TRUE(logged("Shared secret shorter than 32 bytes: 5"));
    EXPECT_TRUE(logged("Memory allocate fail at file: JsonParameterCipher.cpp"));
}

} // namespace
