// The service's three ports: free, held by the user's own service, held by another
// user's service (the kernel's socket diagnostics name its owner even when its
// processes cannot be looked into), or held by another program (whose pages would then
// reach that program instead of the service).
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <system_error>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "DoctorChecks.h"
#include "Veltra/PortList.h"
#include "platform/Processes.h"
#include "platform/SocketOwner.h"

namespace kora::veltra::doctor {
namespace {

namespace fs = std::filesystem;

// Owns one socket descriptor and closes it when the object goes out of scope, so every early
// return in bindError releases the probe. Copying is deleted, so the descriptor is closed once.
class Socket {
  public:
    explicit Socket(int fd) noexcept : fd_(fd) {}
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    ~Socket() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const noexcept { return fd_; }

  private:
    // Negative when socket() failed, and the destructor then closes nothing.
    int fd_;
};

// 0 when a listener could bind the port on the loop-back address, else the errno.
int bindError(int port, bool ipv6) {
    const Socket socket(::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (socket.get() < 0) return errno;
    const int on = 1;
    ::setsockopt(socket.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    int result = 0;
    if (ipv6) {
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_port = htons(static_cast<uint16_t>(port));
        address.sin6_addr = in6addr_loopback;
        result = ::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } else {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        result = ::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
    }
    // errno is read in the return expression, before the destructor's close runs.
    return result == 0 ? 0 : errno;
}

// Inodes of the sockets that listen on the port, from /proc/net/tcp and tcp6.
std::set<std::string> listeningInodes(int port) {
    std::set<std::string> inodes;
    // IPv4 listeners appear in tcp and IPv6 ones, including dual-stack ones on ::, in tcp6. A
    // table that cannot be opened yields no lines.
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line); // the heading
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >>
                inode;
            const auto colon = local.rfind(':');
            // State 0A is the kernel's listening state. The local field is a hex address, a colon
            // and a hex port, so 0100007F:DC95 is port 56469, which strtol in base 16 reads from
            // the text after the last colon.
            if (state != "0A" || colon == std::string::npos) continue;
            if (std::strtol(local.c_str() + colon + 1, nullptr, 16) == port) inodes.insert(inode);
        }
    }
    return inodes;
}

// Whether one of the process's open files is one of the sockets (only the user's own
// processes can be looked into).
bool holdsSocket(const fs::path& process, const std::set<std::string>& inodes) {
    std::error_code error;
    // A fd folder that cannot be listed, as for other users' processes, sets error and ends the
    // loop, so the result is false.
    for (fs::directory_iterator entry(process / "fd", error), end; !error && entry != end;
         entry.increment(error)) {
        const fs::path target = fs::read_symlink(entry->path(), error);
        // A descriptor closed between listing and reading is skipped. Its error is cleared so that
        // it does not end the loop's own check.
        if (error) {
            error.clear();
            continue;
        }
        const std::string text = target.string();
        // A socket link reads socket:[12345]. Dropping the 8-character prefix and the closing
        // bracket leaves 12345, which is compared with the inodes from the tcp tables.
        if (text.starts_with("socket:[") && inodes.count(text.substr(8, text.size() - 9)) != 0) return true;
    }
    return false;
}

std::string programOf(const fs::path& process) {
    std::error_code error;
    const fs::path exe = fs::read_symlink(process / "exe", error);
    // Gives "?" when the exe link cannot be read, so the report still names the pid.
    return error ? std::string("?") : exe.filename().string();
}

struct Holder {
    pid_t pid = 0;
    std::string program;
};

// The user's process that holds the port, if any can be seen.
std::optional<Holder> findHolder(int port) {
    const std::set<std::string> inodes = listeningInodes(port);
    // With no listening inode in the tables there is nothing to look for, so /proc is not walked.
    if (inodes.empty()) return std::nullopt;
    std::error_code error;
    for (fs::directory_iterator entry("/proc", error), end; !error && entry != end; entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        // Only all-digit entries of /proc are processes; entries such as self and sys are skipped.
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = static_cast<pid_t>(std::strtol(name.c_str(), nullptr, 10));
        if (pid == ::getpid()) continue;
        // The first process found holding one of the inodes is returned, together with its program
        // name.
        if (holdsSocket(entry->path(), inodes)) return Holder{pid, programOf(entry->path())};
    }
    return std::nullopt;
}

bool isOurService(pid_t pid) {
    for (const pid_t service : platform::findProcessesByName("KoraVeltra"))
        if (service == pid) return true;
    return false;
}

void checkPort(DoctorReport& report, int port) {
    const std::string name = "port " + std::to_string(port);
    const int v4 = bindError(port, false);
    int v6 = bindError(port, true);
    if (v6 == EADDRNOTAVAIL || v6 == EAFNOSUPPORT) v6 = 0; // no IPv6 on this machine
    if (v4 == 0 && v6 == 0) {
        report.ok(name, "free");
        return;
    }
    // Neither bind was refused for the port being taken, so the error is something else. The
    // message shows the IPv4 error, or the IPv6 one when IPv4 bound.
    if (v4 != EADDRINUSE && v6 != EADDRINUSE) {
        report.warn(name, std::string("cannot be tried: ") + std::strerror(v4 != 0 ? v4 : v6),
                    "check the machine's network settings for the loop-back addresses");
        return;
    }
    const std::optional<Holder> holder = findHolder(port);
    // The holder counts as ours only when its pid is one of the KoraVeltra processes; any other
    // visible holder is another program.
    if (holder && isOurService(holder->pid)) {
        report.ok(name, "held by the running service (pid " + std::to_string(holder->pid) + ")");
        return;
    }
    if (holder) {
        report.fail(name, "held by another program: " + holder->program + " (pid " + std::to_string(holder->pid) + ")",
                    "end that program, since pages reach it instead of the service");
        return;
    }
    // With no visible holder, the listeners belong to processes that cannot be looked into. Owners
    // equal to this user's euid are skipped, and the first other uid names the user.
    for (const uid_t owner : platform::loopbackListenerOwners(port)) {
        if (owner == ::geteuid()) continue;
        report.fail(name, "held by another user's service (uid " + std::to_string(owner) + ")",
                    "the ports serve one user of the machine at a time: that user ends KoraVeltra (or logs out), "
                    "then start yours");
        return;
    }
    // Reached when no owner other than this user was reported, so the holder stays unnamed.
    report.fail(name, "held by another user's program", "end that program, since pages reach it instead of the service");
}

} // namespace

// One finding per port, in the order servicePorts() gives them.
void checkPorts(DoctorReport& report, const DoctorContext&) {
    for (const int port : servicePorts())
        checkPort(report, port);
}

} // namespace kora::veltra::doctor
