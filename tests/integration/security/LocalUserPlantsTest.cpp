// Another user of the machine (nobody) plants what the service might read or write
// through: a settings file that would switch the log on and send it elsewhere, and a
// link where the service writes its log. The service must neither read the one nor
// write through the other.
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ServiceCalls.h"
#include "ServiceProcess.h"
#include "ToolRun.h"

namespace kora::test {
namespace {

namespace fs = std::filesystem;

// Runs a command as the user nobody, without a shell.
bool asNobody(std::vector<std::string> command) {
    command.insert(command.begin(), {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--"});
    return runTool(command).exitCode == 0;
}

std::string readAll(const fs::path& file) {
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string todaysLogName(const std::string& base) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char date[16];
    std::strftime(date, sizeof date, "%Y%m%d", &local);
    return base + "_" + date + ".txt";
}

class LocalUserPlants : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "planting as another user needs root";
        fs::permissions(home.root(), fs::perms(0711)); // others may pass through, not look
        // A folder every user may write to, as the shared /tmp.
        shared = home.root() / "shared";
        fs::create_directory(shared);
        fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
        victim = home.root() / "victim-profile";
        std::ofstream(victim) << "the user's own file\n";
        fs::remove(home.sysconfFolder() / "KoraVeltra.ini");
    }

    // The service answers a request that carries the secret text in a logged value.
    void serveARequest(ServiceProcess& service) {
        const Answer answer = post(service, jsonObject(testAdapterRequest("TestEcho", "KoraTestAdapter",
                                                                          {{"text", "request text"}})));
        EXPECT_EQ(answer.result(), "request text");
    }

    ServiceHome home;
    fs::path shared, victim;
};

TEST_F(LocalUserPlants, settingsFilesOthersCouldWriteAreIgnored) {
    const struct {
        const char* name;
        fs::path folder;     // where the settings file lies
        bool plantedByNobody;
        fs::perms mode;
    } cases[] = {
        {"written by another user into a shared runtime folder", shared, true, fs::perms(0644)},
        {"the user's own, but writable by everyone", home.sysconfFolder(), false, fs::perms(0666)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path settings = c.folder / "KoraVeltra.ini";
        const fs::path steered = shared / (std::string("steered-") + (c.plantedByNobody ? "a" : "b"));
        const std::string text = "[KoraVeltra]\nLog File=" + steered.string() + "\nLog Level=5\n";
        if (c.plantedByNobody) {
            const fs::path draft = home.root() / "draft.ini";
            std::ofstream(draft) << text;
            fs::permissions(draft, fs::perms(0644));
            ASSERT_TRUE(asNobody({"cp", draft.string(), settings.string()}));
        } else {
            std::ofstream(settings) << text;
        }
        fs::permissions(settings, c.mode);

        ServiceOptions options;
        options.logs = false;
        options.environment = {{"XDG_RUNTIME_DIR", shared.string()}};
        ServiceProcess service(home, options);
        ASSERT_TRUE(service.running());
        serveARequest(service);
        service.stop();
        for (const auto& entry : fs::directory_iterator(shared))
            EXPECT_FALSE(entry.path().filename().string().starts_with(steered.filename().string()))
                << "the log went where the planted settings said: " << entry.path();
        fs::remove(settings);
    }
}

TEST_F(LocalUserPlants, aLinkPlantedAsTheDaysLogFileIsNotWrittenThrough) {
    // The user's own settings send the log into the shared folder; another user plants
    // a link under the name of the day's file, pointing at the user's own file.
    std::ofstream(home.sysconfFolder() / "KoraVeltra.ini")
        << "[KoraVeltra]\nLog File=" << (shared / "KoraVeltra.txt").string() << "\nLog Level=5\n";
    const fs::path planted = shared / todaysLogName("KoraVeltra");
    ASSERT_TRUE(asNobody({"ln", "-s", victim.string(), planted.string()}));

    ServiceOptions options;
    options.logs = false;
    ServiceProcess service(home, options);
    ASSERT_TRUE(service.running());
    serveARequest(service);
    service.stop();
    EXPECT_EQ(readAll(victim), "the user's own file\n");
    EXPECT_TRUE(fs::is_symlink(planted));
}

} // namespace
} // namespace kora::test
