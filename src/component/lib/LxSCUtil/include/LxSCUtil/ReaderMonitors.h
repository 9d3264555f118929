#pragma once
// The reader monitors of the re-plug procedure: one thread per watched reader keeps a
// card-present flag and calls back when a card comes or goes.
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kora::scard {

// At most this many readers are watched, each name at most kMaxWatchedNameLength long.
constexpr std::size_t kMaxWatchedReaders = 20;
constexpr std::size_t kMaxWatchedNameLength = 99;

class ReaderMonitors {
  public:
    // Called on a monitor's thread after a card was put in or pulled out of its reader.
    using Notify = std::function<void()>;

    ReaderMonitors();
    ~ReaderMonitors(); // stops the monitors
    ReaderMonitors(const ReaderMonitors&) = delete;
    ReaderMonitors& operator=(const ReaderMonitors&) = delete;

    // Watches every card reader but the virtual ones (ReaderNames.h). The present flags
    // are read before this returns. 0, or the listing's code; a reader
    // whose state cannot be read is logged and not watched.
    [[nodiscard]] int start(Notify notify) noexcept;
    // The same for the given readers (virtual readers, longer names and readers past the
    // limit are left out, logged).
    [[nodiscard]] int start(const std::vector<std::string>& readers, Notify notify) noexcept;

    // Starts monitors for readers that appeared since (and for readers that were
    // unplugged and are back), with the call-back given to start. 0, or the listing's code.
    [[nodiscard]] int watchNewReaders() noexcept;

    // Ends every monitor's wait and joins its thread; the flags stay as last seen.
    void stop() noexcept;

    // The number of watched readers holding a card.
    [[nodiscard]] int cardCount() const noexcept;
    [[nodiscard]] std::vector<std::string> watchedReaders() const;

  private:
    struct Monitor;
    void add(const std::vector<std::string>& readers);

    std::vector<std::unique_ptr<Monitor>> monitors_;
    std::shared_ptr<const Notify> notify_;
};

} // namespace kora::scard
