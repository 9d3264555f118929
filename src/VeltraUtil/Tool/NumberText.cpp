// Decimal and hexadecimal text to int, with the process-wide last conversion error.
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "VeltraUtil/Log.h"
#include "VeltraUtil/ResultCodes.h"
#include "VeltraUtil/Tool.h"

namespace {

// Shared by every thread; the last writer wins.
std::atomic<int> lastError{kora::result::kSuccess};

int fail(int code) {
    lastError = code;
    return 0;
}

// Every character a decimal digit, apart from one leading '-'.
bool onlyDigits(const char* text) {
    const char* p = (*text == '-') ? text + 1 : text;
    for (; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
    }
    return true;
}

// strtol rules from the start of the text (leading blanks, a sign, then digits up to the
// first other character); no digits or a value outside int is "not a number".
int convert(const char* text, int base) {
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(text, &end, base);
    if (end == text || errno == ERANGE || value < INT_MIN || value > INT_MAX)
        return fail(kora::result::kNotANumber);
    lastError = kora::result::kSuccess;
    return static_cast<int>(value);
}

} // namespace

int textToInt(const char* text, bool checkDigits) {
    if (text == nullptr) {
        KV_LOG_NULL_PARAMETER("text");
        return fail(kora::result::kMissingText);
    }
    if (checkDigits && !onlyDigits(text)) return fail(kora::result::kNotANumber);
    return convert(text, 10);
}

int hexTextToInt(const char* text) {
    if (text == nullptr) {
        KV_LOG_NULL_PARAMETER("text");
        return fail(kora::result::kMissingText);
    }
    return convert(text, 16);
}

bool lastConversionFailed() noexcept {
    const int code = lastError;
    return code == kora::result::kNotANumber || code == kora::result::kMissingText;
}

int lastConversionError() noexcept { return lastError; }
