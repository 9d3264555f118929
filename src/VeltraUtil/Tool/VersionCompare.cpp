// compareVersion: dotted or comma-separated version texts, part by part.
#include <algorithm>
#include <new>
#include <string>

#include "VeltraUtil/Log.h"
#include "VeltraUtil/ResultCodes.h"
#include "VeltraUtil/Tool.h"

namespace {

// Reading of each version text stops at its first NUL or after this many characters, whichever
// comes first.
constexpr std::size_t kMaxVersionLength = 511;

// At most 511 characters, no spaces, '.' read as ','; then the parts between commas.
std::vector<std::string> versionParts(const char* version) {
    // Characters past the cap are dropped, so two versions that differ only beyond 511 characters
    // compare equal.
    std::string text(version, std::find(version, version + kMaxVersionLength, '\0'));
    std::erase(text, ' ');
    // Dots and commas both separate parts, so "1.2,3" yields three parts.
    std::replace(text.begin(), text.end(), '.', ',');
    return splitText(text.c_str(), ",");
}

void logStringCompare(const std::string& partA, const std::string& partB) {
    logWarning("Version check: ", "String compare mode");
    logWarning(" - Version A: ", partA.c_str());
    logWarning(" - Version B: ", partB.c_str());
}

} // namespace

int compareVersion(const char* inputVersionA, const char* inputVersionB) {
    if (inputVersionA == nullptr) {
        KV_LOG_NULL_PARAMETER("inputVersionA");
        return kora::result::kFail;
    }
    if (inputVersionB == nullptr) {
        KV_LOG_NULL_PARAMETER("inputVersionB");
        return kora::result::kFail;
    }
    try {
        const std::vector<std::string> partsA = versionParts(inputVersionA);
        const std::vector<std::string> partsB = versionParts(inputVersionB);
        // Versions with different part counts are not ordered: "1.2" against "1.2.0" returns
        // kVersionPartCountDiffers.
        if (partsA.size() != partsB.size()) return kora::result::kVersionPartCountDiffers;
        // Two versions with no parts at all compare equal.
        if (partsA.empty()) return 0;
        auto isEmpty = [](const std::string& part) { return part.empty(); };
        // A single empty part on either side refuses the whole comparison.
        if (std::any_of(partsA.begin(), partsA.end(), isEmpty) || std::any_of(partsB.begin(), partsB.end(), isEmpty))
            return kora::result::kMissingValue;

        for (std::size_t i = 0; i < partsA.size(); ++i) {
            const std::string& partA = partsA[i];
            const std::string& partB = partsB[i];
            const int numberA = textToInt(partA.c_str(), true);
            // A part is treated as numeric only when both sides convert; B is converted only after
            // A succeeded.
            bool numeric = !lastConversionFailed();
            int numberB = 0;
            if (numeric) {
                numberB = textToInt(partB.c_str(), true);
                numeric = !lastConversionFailed();
            }
            // Text parts are checked for equality only: a difference ends with
            // kVersionTextDiffers, and a match moves on.
            if (!numeric) {
                logStringCompare(partA, partB);
                if (partA != partB) return kora::result::kVersionTextDiffers;
                continue;
            }
            // The first differing numeric part decides, so "1.10" against "1.9" returns 1.
            if (numberA < numberB) return -1;
            if (numberA > numberB) return 1;
        }
        return 0;
    } catch (const std::bad_alloc&) {
        KV_LOG_ALLOCATION_FAILURE();
        return kora::result::kFail;
    }
}
