/*
 * Carries the program's answers to the component on descriptor 3 and reads its commands from
 * standard input. All answers pass through writeAll. Two file-wide flags record whether "ready"
 * and a final answer have been written: answerReady writes "ready" at most once and never after a
 * final answer, and answered reports the second flag. watchCommands puts a line splitter on
 * standard input in the GLib main loop. onInput buffers the bytes, hands each complete line to the
 * callback, and quits the main loop at end of input or on a read error.
 */
#include "Channel.h"

#include <cerrno>
#include <cstdio>

#include <gtk/gtk.h>
#include <unistd.h>

#include "VeltraUtil/GuardedCallback.h"
#include "dialogs/DialogProtocol.h"

namespace kora::dialog {
namespace {

constexpr int kAnswerFd = 3;
bool readySent = false;
bool finalSent = false;

// Retries on EINTR and moves past partial writes. Any other failure, or a write of zero bytes,
// drops the rest without reporting it.
void writeAll(const char* data, std::size_t length) noexcept {
    while (length > 0) {
        const ssize_t n = ::write(kAnswerFd, data, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        data += n;
        length -= static_cast<std::size_t>(n);
    }
}

// The pending string holds the bytes after the last newline and carries them over from one read to
// the next.
struct CommandWatch {
    std::function<void(const std::string&)> onLine;
    std::string pending;
};

gboolean onInput(GIOChannel* channel, GIOCondition, gpointer data) {
    auto* watch = static_cast<CommandWatch*>(data);
    char buffer[256];
    const ssize_t n = ::read(g_io_channel_unix_get_fd(channel), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) return TRUE;
    // Zero means the component closed the pipe, and a negative value is an error. Either ends the
    // main loop, and returning FALSE removes this watch.
    if (n <= 0) {
        gtk_main_quit();
        return FALSE;
    }
    watch->pending.append(buffer, static_cast<std::size_t>(n));
    // For example, pending "show 1 5\nsho" delivers "show 1 5" without its newline and keeps "sho"
    // for the next read. A '\r' is not stripped.
    for (auto end = watch->pending.find('\n'); end != std::string::npos; end = watch->pending.find('\n')) {
        const std::string line = watch->pending.substr(0, end);
        watch->pending.erase(0, end + 1);
        if (watch->onLine) watch->onLine(line);
    }
    // A partial line longer than 1024 bytes is thrown away so the buffer cannot grow without
    // bound. The bytes that follow start a new line.
    if (watch->pending.size() > 1024) watch->pending.clear();
    return TRUE;
}

} // namespace

void answer(const std::string& line) noexcept {
    // Any line other than "ready" counts as the final answer.
    if (line != dialogs::protocol::kReady) finalSent = true;
    const std::string text = line + "\n";
    writeAll(text.data(), text.size());
}

void answerReady() noexcept {
    if (readySent || finalSent) return;
    readySent = true;
    answer(dialogs::protocol::kReady);
}

void answerPins(std::span<const std::span<const char>> fields) noexcept {
    // One field gives the kPin header; otherwise kPins is used, followed by each field's byte
    // length. Fields of 4, 6 and 6 bytes give "<kPins> 4 6 6\n", then 16 bytes back to back with
    // no separators.
    std::string header = fields.size() == 1 ? dialogs::protocol::kPin : dialogs::protocol::kPins;
    for (const auto& field : fields) header += " " + std::to_string(field.size());
    header += "\n";
    // Set before writing, so answered() is true even if the write fails.
    finalSent = true;
    writeAll(header.data(), header.size());
    for (const auto& field : fields) writeAll(field.data(), field.size());
}

bool answered() noexcept { return finalSent; }

void watchCommands(std::function<void(const std::string&)> onLine) {
    auto* watch = new CommandWatch{std::move(onLine), {}}; // lives as long as the program
    GIOChannel* channel = g_io_channel_unix_new(STDIN_FILENO);
    g_io_add_watch(channel, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), guarded<onInput>(),
                   watch);
    // The watch holds its own reference to the channel, so dropping this one leaves the channel
    // alive for as long as the watch.
    g_io_channel_unref(channel);
}

} // namespace kora::dialog
