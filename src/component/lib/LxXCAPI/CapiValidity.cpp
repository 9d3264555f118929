// Validity dates as "YYYYMMDDhhmmss" and an offset, in UTC or in local time.
#include <cstdio>
#include <ctime>

#include "CapiSupport.h"
#include "LxXCAPI/LxXCAPI.h"
#include "LxXCrypt/OpenSslSupport.h"

using namespace kora::component;

namespace {

// Fourteen digits of date and time, then the sign, then the offset as hours and minutes: 540
// minutes gives 540/60 = 9 and 540%60 = 0, written "0900".
std::string formatted(const std::tm& time, char sign, int offsetMinutes) {
    char text[64];
    std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d%c%02d%02d", time.tm_year + 1900,
                  time.tm_mon + 1, time.tm_mday, time.tm_hour, time.tm_min, time.tm_sec, sign,
                  offsetMinutes / 60, offsetMinutes % 60);
    return text;
}

// Picks notAfter or notBefore; both go through formatCertTime.
int certTime(const X509* cert, bool notAfter, int flags, std::string& text) {
    return capi::formatCertTime(notAfter ? X509_get0_notAfter(cert) : X509_get0_notBefore(cert), flags, text);
}

} // namespace

// flags 0 writes the UTC time with "+0000", and any other value writes local time with the zone
// offset; a null or unparsable time gives kBadEncoding.
int capi::formatCertTime(const ASN1_TIME* time, int flags, std::string& text) {
    std::tm utc{};
    if (time == nullptr || ASN1_TIME_to_tm(time, &utc) != 1)
        return KV_OPENSSL_FAILURE("formatCertTime", "ASN1_TIME_to_tm", kBadEncoding);
    if (flags == 0) {
        text = formatted(utc, '+', 0);
        return kOk;
    }
    // The local time carries daylight saving; the offset is the zone's standard one
    // (glibc's timezone: seconds west of UTC), so a zone west of UTC shows '-'.
    tzset();
    // timegm reads the broken-down time as UTC, the inverse of what ASN1_TIME_to_tm filled in.
    const std::time_t seconds = timegm(&utc);
    std::tm local{};
    // Without a local time, the UTC text with "+0000" is returned, still as kOk.
    if (localtime_r(&seconds, &local) == nullptr) {
        text = formatted(utc, '+', 0);
        return kOk;
    }
    // A zone nine hours east has timezone -32400, so westMinutes is -540 and the text ends in
    // "+0900".
    const int westMinutes = static_cast<int>(timezone / 60);
    text = formatted(local, westMinutes > 0 ? '-' : '+', westMinutes < 0 ? -westMinutes : westMinutes);
    return kOk;
}

int LxXCAPI_CertGetNotBefore(const CryptoHandle* hCert, int flags, std::string& text) {
    return KV_CAPI_GUARDED([&] {
        const X509* cert = nullptr;
        if (const int rc = KV_CAPI_CERTIFICATE(hCert, cert); rc != kOk) return rc;
        return certTime(cert, false, flags, text);
    });
}

int LxXCAPI_CertGetNotAfter(const CryptoHandle* hCert, int flags, std::string& text) {
    return KV_CAPI_GUARDED([&] {
        const X509* cert = nullptr;
        if (const int rc = KV_CAPI_CERTIFICATE(hCert, cert); rc != kOk) return rc;
        return certTime(cert, true, flags, text);
    });
}
