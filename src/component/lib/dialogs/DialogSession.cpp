/*
 * Drives one dialog as a child process: start() passes the kind, the language and the options on
 * its command line, and next() reads answers into a fixed buffer that is locked in memory and
 * wiped when the session ends. Each answer is a header line: ready, result with one number, or
 * pin/pins with up to three lengths followed by that many raw bytes. wait() loops over next()
 * until a result, the PIN fields or the end of the child.
 */
#include "DialogSession.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <mutex>

#include <sys/mman.h>

#include "component/ComponentCodes.h"
#include "component/ComponentLog.h"
#include "dialogs/DialogProtocol.h"
#include "dialogs/Language.h"
#include "dialogs/Prompts.h"

namespace kora::dialogs {
namespace {

// Room for the longest answer: three PINs and their header line.
constexpr std::size_t kReceiveCapacity = 4096;
constexpr std::size_t kMaxLine = 64;

// Guards the observer; next() calls it while holding this mutex, so setting and calling never
// overlap.
std::mutex observerMutex;
std::function<void()>& readyObserver() {
    static std::function<void()> observer;
    return observer;
}

bool parseNumbers(const std::string& text, std::vector<long>& numbers) {
    const char* at = text.data();
    const char* end = text.data() + text.size();
    // " 4  6" gives 4 and 6, while "4x" or "4,6" fails as a whole.
    while (at < end) {
        while (at < end && *at == ' ') ++at;
        if (at == end) break;
        long value = 0;
        const auto [next, error] = std::from_chars(at, end, value);
        if (error != std::errc() || (next != end && *next != ' ')) return false;
        numbers.push_back(value);
        at = next;
    }
    return true;
}

} // namespace

void setReadyObserver(std::function<void()> observer) {
    std::lock_guard lock(observerMutex);
    readyObserver() = std::move(observer);
}

DialogSession::DialogSession() {
    // The buffer never grows beyond this capacity: fill() resizes only up to it and erase never
    // reallocates, so the range mlock covered stays the buffer's.
    received_.reserve(kReceiveCapacity);
    locked_ = ::mlock(received_.data(), received_.capacity()) == 0;
}

DialogSession::~DialogSession() {
    child_.finish(std::chrono::milliseconds(0));
    // The whole capacity is wiped, not just the current size, since bytes already taken out of the
    // buffer remain behind it.
    secureWipe(received_.data(), received_.capacity());
    if (locked_) ::munlock(received_.data(), received_.capacity());
}

int DialogSession::start(const char* kind, const std::vector<std::string>& options) {
    if (!displayNamed()) {
        LX_LOG_WARNING("no display (DISPLAY, WAYLAND_DISPLAY): the %s dialog cannot be shown", kind);
        return component::kGeneralFailure;
    }
    std::vector<std::string> argv{dialogProgram().string(), kind, protocol::kLanguageOption,
                                  std::to_string(static_cast<int>(currentLanguage()))};
    argv.insert(argv.end(), options.begin(), options.end());
    if (!child_.start(argv)) {
        LX_LOG_ERROR("the dialog program %s cannot be started", argv.front().c_str());
        return component::kGeneralFailure;
    }
    return component::kOk;
}

void DialogSession::close(std::chrono::milliseconds grace) noexcept {
    child_.finish(grace);
    ended_ = true;
}

bool DialogSession::send(const std::string& line) {
    const std::string text = line + "\n";
    return child_.write(text.data(), text.size());
}

bool DialogSession::fill(std::chrono::milliseconds timeout) {
    timedOut_ = false;
    const std::size_t used = received_.size();
    if (used == received_.capacity()) return false; // an answer longer than any valid one
    // Grows to full capacity so the child's bytes land straight in the free tail, then shrinks to
    // what arrived.
    received_.resize(received_.capacity());
    std::size_t got = 0;
    const auto read = child_.read(received_.data() + used, received_.capacity() - used, got, timeout);
    received_.resize(used + got);
    timedOut_ = read == platform::ChildProcess::Read::timeOut;
    return read == platform::ChildProcess::Read::data;
}

bool DialogSession::takeLine(std::string& line) {
    const auto end = std::find(received_.begin(), received_.end(), '\n');
    // A line needs its newline within the first 65 bytes; 70 bytes without one can never become a
    // line, and next() gives up on it.
    if (end == received_.end() || end - received_.begin() > static_cast<long>(kMaxLine)) return false;
    line.assign(received_.begin(), end);
    received_.erase(received_.begin(), end + 1);
    return true;
}

Answer DialogSession::next(std::chrono::milliseconds timeout) {
    Answer answer;
    if (ended_) return answer;
    std::string line;
    while (!takeLine(line)) {
        if (received_.size() > kMaxLine || !fill(timeout)) {
            // A time-out leaves the window open and what was read of a line in place.
            ended_ = !timedOut_;
            answer.code = -1;
            return answer;
        }
    }
    const auto space = line.find(' ');
    const std::string word = line.substr(0, space);
    std::vector<long> numbers;
    // Bad numbers after the word are dropped, so a result or PIN header carrying them falls
    // through to the not-understood case.
    if (space != std::string::npos && !parseNumbers(line.substr(space + 1), numbers)) numbers.clear();
    if (word == protocol::kReady) {
        shown_ = true;
        answer.kind = Answer::Kind::ready;
        std::lock_guard lock(observerMutex);
        if (readyObserver()) readyObserver()();
        return answer;
    }
    if (word == protocol::kResult && numbers.size() == 1) {
        answer.kind = Answer::Kind::result;
        answer.code = static_cast<int>(numbers[0]);
        return answer;
    }
    // Each length must be 0 to kMaxPinBytes, and one out of range empties the list; the raw PIN
    // bytes follow the header, so more is read until all are in: "pins 4 6" waits for 10 bytes and
    // yields fields of 4 and 6.
    if ((word == protocol::kPin || word == protocol::kPins) && !numbers.empty() && numbers.size() <= 3) {
        std::size_t total = 0;
        for (const long n : numbers) {
            if (n < 0 || n > static_cast<long>(protocol::kMaxPinBytes)) numbers.clear();
            else total += static_cast<std::size_t>(n);
        }
        while (!numbers.empty() && received_.size() < total && fill(timeout)) {
        }
        if (!numbers.empty() && received_.size() >= total) {
            answer.kind = Answer::Kind::pins;
            auto at = received_.begin();
            for (const long n : numbers) {
                answer.fields.emplace_back(at, at + n);
                at += n;
            }
            // The PIN bytes are wiped in the buffer once copied into the fields, before they are
            // erased from it.
            secureWipe(received_.data(), total);
            received_.erase(received_.begin(), at);
            return answer;
        }
    }
    LX_LOG_ERROR("the dialog program gave an answer that is not understood");
    ended_ = true;
    return answer;
}

int DialogSession::wait(std::vector<SecretBytes>* fields) {
    for (;;) {
        Answer answer = next();
        switch (answer.kind) {
        case Answer::Kind::ready:
            continue;
        case Answer::Kind::result:
            return answer.code;
        case Answer::Kind::pins:
            if (fields) *fields = std::move(answer.fields);
            return component::kOk;
        case Answer::Kind::gone:
            // An end before any ready line means the window was never shown, which counts as a
            // failure rather than a cancel.
            return shown_ ? component::kCancelled : component::kGeneralFailure;
        }
    }
}

} // namespace kora::dialogs
