/*
 * Collects text in a 512-byte buffer and passes it to write(2) when the buffer fills, on flush and
 * on destruction. Anything written straight to the same descriptor must wait until an instance is
 * flushed or destroyed, or the two outputs interleave out of order. Numbers are formatted by hand
 * into small stack arrays.
 */
#pragma once
// Text output for a signal handler: fixed buffers, write(2) only, no allocation.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <unistd.h>

namespace kora::crash {

class SignalSafeText {
public:
    explicit SignalSafeText(int fd) noexcept : fd_(fd) {}
    ~SignalSafeText() { flush(); }
    SignalSafeText(const SignalSafeText&) = delete;
    SignalSafeText& operator=(const SignalSafeText&) = delete;

    SignalSafeText& text(const char* s) noexcept {
        if (s != nullptr) bytes(s, std::strlen(s));
        return *this;
    }
    SignalSafeText& bytes(const char* s, std::size_t length) noexcept {
        for (std::size_t i = 0; i < length; ++i) {
            // The buffer is emptied before it overflows, so input of any length goes out in
            // 512-byte writes.
            if (used_ == sizeof buffer_) flush();
            buffer_[used_++] = s[i];
        }
        return *this;
    }
    SignalSafeText& decimal(std::int64_t value) noexcept {
        // 24 places are enough: the largest magnitude has 20 digits, plus the sign.
        char digits[24];
        std::size_t n = 0;
        const bool negative = value < 0;
        // Negating in unsigned arithmetic keeps INT64_MIN defined: its magnitude
        // 9223372036854775808 fits in uint64_t but not in int64_t.
        std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
        do {
            digits[n++] = static_cast<char>('0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude != 0);
        if (negative) digits[n++] = '-';
        while (n > 0) bytes(&digits[--n], 1);
        return *this;
    }
    SignalSafeText& hex(std::uint64_t value) noexcept {
        char digits[16];
        // Always 16 digits, zero-padded from the right: 255 gives 0x00000000000000ff.
        for (int i = 15; i >= 0; --i, value >>= 4) digits[i] = "0123456789abcdef"[value & 0xf];
        text("0x");
        return bytes(digits, sizeof digits);
    }
    void flush() noexcept {
        std::size_t done = 0;
        while (done < used_) {
            const ssize_t written = ::write(fd_, buffer_ + done, used_ - done);
            // On an error or a zero-length write the rest is dropped, and used_ is reset anyway,
            // so output can be lost but the buffer never overruns.
            if (written <= 0) break;
            done += static_cast<std::size_t>(written);
        }
        used_ = 0;
    }

private:
    int fd_;
    char buffer_[512];
    std::size_t used_ = 0;
};

} // namespace kora::crash
