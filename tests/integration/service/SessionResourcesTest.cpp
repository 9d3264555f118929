// What a session holds in the service process ends with it: an adapter copy that a
// release unloads leaves no open file behind, so a long-running service that opens and
// releases sessions all day keeps a steady set of descriptors.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "RequestCoding.h"
#include "ServiceCalls.h"
#include "ServiceProcess.h"

namespace kora::test {
namespace {

namespace fs = std::filesystem;

// The files the process has open, by name. Sockets and pipes are left out (the service
// closes the calls' connections in its own time), and so is the log, which a line being
// written holds for a moment.
std::multiset<std::string> openFiles(pid_t pid) {
    std::multiset<std::string> files;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        const fs::path target = fs::read_symlink(entry.path(), error);
        if (!error && target.is_absolute() && !target.filename().string().starts_with("veltra"))
            files.insert(target.string());
    }
    return files;
}

TEST(SessionResources, releasedSessionsLeaveNoOpenFilesOfTheirAdapterCopies) {
    TestService service;
    ASSERT_TRUE(service.process.started()) << service.home.logText();
    const struct {
        const char* name;
        JsonMembers open;
    } adapters[] = {
        {"test adapter", testAdapterRequest("TestEcho", "KoraTestAdapter", {{"text", "x"}})},
        {"real adapter and component",
         {{"FunctionName", "VeltraEcho"}, {"PathID", kRealAdapterPathId}, {"minServerVersion", "1.0.0.0"}}},
    };
    for (const auto& adapter : adapters) {
        SCOPED_TRACE(adapter.name);
        const auto openAndRelease = [&] {
            const Answer opened = post(service.process, jsonObject(adapter.open));
            ASSERT_TRUE(opened.has("SessionID")) << service.home.logText();
            const Answer closed = post(service.process,
                                       jsonObject({{"FunctionName", "VeltraClose"}, {"SessionId", opened["SessionID"]}}));
            ASSERT_EQ(closed.values, (std::map<std::string, std::string>{}));
        };
        // The first load may open what the service keeps for good.
        openAndRelease();
        const auto before = openFiles(service.process.pid());
        for (int i = 0; i < 5; ++i) openAndRelease();
        EXPECT_EQ(openFiles(service.process.pid()), before);
    }
}

} // namespace
} // namespace kora::test
