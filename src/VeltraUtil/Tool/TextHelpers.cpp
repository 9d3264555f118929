// Text helpers: replace, prefix test, sub-text, lower case, split, padding, ".exe" removal.
#include <cstring>

#include "VeltraUtil/HeapText.h"
#include "VeltraUtil/Log.h"
#include "VeltraUtil/Tool.h"

namespace {

constexpr std::size_t kPaddedWidth = 16;

// A heap copy, with the allocation-failure lines when memory runs out.
char* heapCopy(std::string_view text) {
    char* copy = kora::copyText(text);
    if (copy == nullptr) KV_LOG_ALLOCATION_FAILURE();
    return copy;
}

// Scans left to right and resumes after each replaced match, so matches never overlap and inserted
// text is never searched again: "aaa" with "aa" replaced by "b" gives "ba". The search text must
// be non-empty, or the loop would never advance.
std::string replaceAll(std::string_view text, std::string_view find, std::string_view replacement) {
    std::string result;
    std::size_t from = 0;
    for (std::size_t at = text.find(find); at != std::string_view::npos; at = text.find(find, from)) {
        result.append(text.substr(from, at - from)).append(replacement);
        from = at + find.size();
    }
    result.append(text.substr(from));
    return result;
}

} // namespace

char* replaceAllText(const char* text, const char* find, const char* replacement) {
    if (text == nullptr) {
        KV_LOG_NULL_PARAMETER("text");
        return nullptr;
    }
    if (find == nullptr) {
        KV_LOG_NULL_PARAMETER("find");
        return nullptr;
    }
    if (replacement == nullptr) {
        KV_LOG_NULL_PARAMETER("replacement");
        return nullptr;
    }
    // An empty search text occurs nowhere: the copy is unchanged.
    if (*find == '\0') return heapCopy(text);
    return heapCopy(replaceAll(text, find, replacement));
}

bool startsWithText(const char* prefix, const char* inputMainString) {
    if (inputMainString == nullptr) {
        KV_LOG_NULL_PARAMETER("inputMainString");
        return false;
    }
    // A null prefix matches every text, and so does an empty one, since strncmp with length 0
    // reports equal.
    if (prefix == nullptr) return true;
    return std::strncmp(inputMainString, prefix, std::strlen(prefix)) == 0;
}

char* copySubText(const char* text, int start, int end) {
    if (text == nullptr) {
        KV_LOG_NULL_PARAMETER("text");
        return nullptr;
    }
    // Only a range inside the text is copied.
    if (end <= start || start < 0 || static_cast<std::size_t>(end) > std::strlen(text)) return nullptr;
    return heapCopy(std::string_view(text + start, static_cast<std::size_t>(end - start)));
}

char* lowerCaseCopy(const char* input) {
    if (input == nullptr) {
        KV_LOG_NULL_PARAMETER("input");
        return nullptr;
    }
    char* copy = heapCopy(input);
    if (copy == nullptr) return nullptr;
    for (char* p = copy; *p; ++p) {
        // Only ASCII A-Z are changed; every other byte, including non-ASCII, is kept as it is.
        if (*p >= 'A' && *p <= 'Z') *p = static_cast<char>(*p - 'A' + 'a');
    }
    return copy;
}

std::vector<std::string> splitText(const char* text, const char* delimiter) {
    std::vector<std::string> pieces;
    if (text == nullptr) {
        KV_LOG_NULL_PARAMETER("text");
        return pieces;
    }
    if (delimiter == nullptr) {
        KV_LOG_NULL_PARAMETER("delimiter");
        return pieces;
    }
    const std::string_view whole(text);
    const std::string_view separator(delimiter);
    // With an empty delimiter the whole text is one piece, and an empty text gives no pieces.
    if (separator.empty()) {
        if (!whole.empty()) pieces.emplace_back(whole);
        return pieces;
    }
    std::size_t from = 0;
    for (std::size_t at = whole.find(separator); at != std::string_view::npos; at = whole.find(separator, from)) {
        pieces.emplace_back(whole.substr(from, at - from));
        from = at + separator.size();
    }
    // Empty pieces between adjacent delimiters are kept, but a trailing empty one is not: "a,,b,"
    // split on "," gives "a", "" and "b".
    if (from < whole.size()) pieces.emplace_back(whole.substr(from));
    return pieces;
}

char* padLeft16(const char* MainText) {
    if (MainText == nullptr) {
        KV_LOG_NULL_PARAMETER("MainText");
        return nullptr;
    }
    const std::string_view text(MainText);
    // A longer text is returned whole, as a "%16s" field would print it.
    if (text.size() >= kPaddedWidth) return heapCopy(text);
    // "abc" gets 13 spaces in front, making 16 characters.
    std::string padded(kPaddedWidth - text.size(), ' ');
    padded.append(text);
    return heapCopy(padded);
}

// Removes every ".exe", not only a trailing one: "my.executor.exe" gives "mycutor".
std::string stripExeSuffix(const std::string& programName) { return replaceAll(programName, ".exe", ""); }
