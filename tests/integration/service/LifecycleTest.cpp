// The end of a service: SIGTERM releases every session oldest first and removes the
// adapter copies; after a killed service the next start clears the session folders.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "LogText.h"
#include "RequestCoding.h"
#include "ServiceCalls.h"
#include "ServiceProcess.h"

namespace kora::test {
namespace {

namespace fs = std::filesystem;

// Everything below the Tempfile folder, relative to it.
std::vector<std::string> sessionTree(const ServiceHome& home) {
    std::vector<std::string> entries;
    const fs::path tempfile = home.workingFolder() / "Tempfile";
    // Lists folders and the files inside them. The relative paths are sorted so the comparison
    // does not depend on directory order.
    for (const auto& entry : fs::recursive_directory_iterator(tempfile))
        entries.push_back(fs::relative(entry.path(), tempfile).string());
    std::sort(entries.begin(), entries.end());
    return entries;
}

std::vector<std::string> emptySessionFolders() {
    std::vector<std::string> names;
    // Names 32 empty folders, "Session_0" to "Session_31". Sorting them as strings (Session_10
    // before Session_2) matches the sorted tree.
    for (int i = 0; i < 32; ++i) names.push_back("Session_" + std::to_string(i));
    std::sort(names.begin(), names.end());
    return names;
}

std::string openSession(const ServiceProcess& service, const std::string& text) {
    JsonMembers members = testAdapterRequest("TestEcho");
    members.emplace_back("text", text);
    // EXPECT rather than ASSERT, so the SessionID is still returned when the echo is wrong.
    const Answer opened = post(service, jsonObject(members));
    EXPECT_EQ(opened.result(), text) << service.logText();
    return opened["SessionID"];
}

TEST(ServiceLifecycle, sigtermReleasesSessionsOldestFirstAndExitsWithZero) {
    TestService service;
    ASSERT_TRUE(service.process.started()) << service.home.logText();
    const std::string older = openSession(service.process, "older");
    const std::string newer = openSession(service.process, "newer");
    // 34 entries means the 32 folders plus one adapter copy inside each of the two sessions'
    // folders.
    ASSERT_EQ(sessionTree(service.home).size(), 34U) << "32 folders and two adapter copies";

    // `stop` returns the service's exit code, which must be zero.
    EXPECT_EQ(service.process.stop(), 0);
    const std::string log = service.home.logText();
    // Each pair checks order in the log, so together the four chain the whole shutdown sequence
    // with the older session released first.
    EXPECT_TRUE(loggedInOrder(log, "[VeltraFinal] Start release all adapters", "Release Session id: " + older));
    EXPECT_TRUE(loggedInOrder(log, "Release Session id: " + older, "Release Session id: " + newer));
    EXPECT_TRUE(loggedInOrder(log, "Release Session id: " + newer, "[VeltraFinal] Release adapters success"));
    EXPECT_TRUE(loggedInOrder(log, "[VeltraFinal] Release adapters success", "[VeltraFinal] Ready to suicide"));
    // After shutdown the folders remain but the adapter copies are gone.
    EXPECT_EQ(sessionTree(service.home), emptySessionFolders());
}

TEST(ServiceLifecycle, startAfterAKilledServiceLeavesOnlyEmptySessionFolders) {
    ServiceHome home;
    {
        // The inner scope ends the first process object before the second service starts on the
        // same home.
        ServiceProcess first(home);
        ASSERT_TRUE(first.started()) << home.logText();
        openSession(first, "left behind");
        first.kill();
    }
    // The killed service had no chance to clean up, so its session's adapter copy is still in
    // folder 0.
    ASSERT_TRUE(fs::exists(home.sessionFolder(0) / "KoraTestAdapter.so")) << "the killed service left its copy";

    ServiceProcess second(home);
    ASSERT_TRUE(second.started()) << home.logText();
    // The second start alone must have removed what the killed service left behind.
    EXPECT_EQ(sessionTree(home), emptySessionFolders());
    EXPECT_EQ(second.stop(), 0);
}

} // namespace
} // namespace kora::test
