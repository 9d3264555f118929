// Validity dates in UTC and in the process's local time.
#include <ctime>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "../../../fixtures/CertificateBuilder.h"
#include "TestPki.h"
#include "LxXCAPI/LxXCAPI.h"
#include "component/ComponentCodes.h"
#include "TempFolder.h"

namespace kora::component {
namespace {

using test::TestPki;

// TZ for the lifetime of the object; the C library rereads it on both ends.
class TimeZoneScope {
  public:
    // The environment variable is set before tzset runs, so the C library reads the new zone at
    // once.
    explicit TimeZoneScope(const std::string& zone) : env_(std::in_place, "TZ", zone) { tzset(); }
    ~TimeZoneScope() {
        // The variable is reset first so tzset sees the restored value; reversing these two steps
        // would keep the test zone in effect. The optional exists only to allow this early reset.
        env_.reset();
        tzset();
    }

  private:
    std::optional<test::ScopedEnv> env_;
};

using Asn1TimePtr = std::unique_ptr<ASN1_TIME, Free<ASN1_TIME_free>>;

// Returns null when the text does not parse, so callers can ASSERT on it.
Asn1TimePtr asn1Time(const char* text) {
    Asn1TimePtr time(ASN1_TIME_new());
    if (ASN1_TIME_set_string_X509(time.get(), text) != 1) return nullptr;
    return time;
}

// "notAfter=Dec  9 15:32:27 2036 GMT" from openssl, shifted by the seconds, as
// "YYYYMMDDhhmmss".
std::string opensslDate(const std::string& cert, const char* field, long shiftSeconds) {
    // The date after "=" is parsed as UTC through timegm, shifted, and formatted again. With the
    // example and a shift of -5 * 3600 this gives 20361209103227. If parsing fails, the raw
    // openssl text is returned so the mismatch shows it.
    const auto text =
        test::openssl({"x509", "-noout", std::string("-") + field, "-in", TestPki::get()->path(cert)});
    if (!text) return "openssl failed";
    std::tm parsed{};
    if (strptime(text->c_str() + text->find('=') + 1, "%b %e %H:%M:%S %Y GMT", &parsed) == nullptr)
        return *text;
    const std::time_t seconds = timegm(&parsed) + shiftSeconds;
    std::tm shifted{};
    gmtime_r(&seconds, &shifted);
    char out[32];
    std::strftime(out, sizeof out, "%Y%m%d%H%M%S", &shifted);
    return out;
}

// Flag 0 gives UTC with "+0000" even under a zone five hours west.
TEST(CapiValidity, utcFormOfTheFixtureDatesMatchesOpensslWhateverTheZone) {
    ASSERT_NE(TestPki::get(), nullptr) << "make-test-pki.sh failed";
    const TimeZoneScope zone("XST5");
    const auto cert = test::certificateHandle(TestPki::get()->read("sign.pem"));
    std::string notBefore;
    std::string notAfter;
    ASSERT_EQ(LxXCAPI_CertGetNotBefore(cert.get(), 0, notBefore), kOk);
    ASSERT_EQ(LxXCAPI_CertGetNotAfter(cert.get(), 0, notAfter), kOk);
    EXPECT_EQ(notBefore, opensslDate("sign.pem", "startdate", 0) + "+0000");
    EXPECT_EQ(notAfter, opensslDate("sign.pem", "enddate", 0) + "+0000");
}

// Flag 1 gives local time: under XST5, 15:32:27 UTC becomes 10:32:27 with "-0500".
TEST(CapiValidity, localFormWestOfUtcHasMinusAndTheShiftedTime) {
    ASSERT_NE(TestPki::get(), nullptr);
    const TimeZoneScope zone("XST5");
    const auto cert = test::certificateHandle(TestPki::get()->read("sign.pem"));
    std::string notAfter;
    ASSERT_EQ(LxXCAPI_CertGetNotAfter(cert.get(), 1, notAfter), kOk);
    EXPECT_EQ(notAfter, opensslDate("sign.pem", "enddate", -5 * 3600) + "-0500");
}

// POSIX TZ offsets are west-positive, so XST-8 prints +0800. 20:00 on December 31 then becomes
// 04:00 the next day, in the next year. In July the XDT rule moves the clock to 08:00, yet the
// printed offset stays the standard -0500. The 2061 case is stored as a GeneralizedTime, since the
// X509 setter uses UTCTime only up to 2049.
TEST(CapiValidity, localFormUsesTheTimeWithDaylightSavingAndTheStandardOffset) {
    struct Case {
        const char* zone;
        const char* time;
        const char* expected;
    };
    const Case cases[] = {
        {"XST5XDT,M3.2.0,M11.1.0", "20260115120000Z", "20260115070000-0500"},
        {"XST5XDT,M3.2.0,M11.1.0", "20260715120000Z",
         "20260715080000-0500"},                             // summer: time moves, offset not
        {"XST-8", "20261231200000Z", "20270101040000+0800"}, // east, into the next year
        {"XST-5:30", "20260115120000Z", "20260115173000+0530"},
        {"XST3:30", "20260115120000Z", "20260115083000-0330"},
        {"UTC0", "20260115120000Z", "20260115120000+0000"},
        {"XST5", "20610101020000Z", "20601231210000-0500"}, // GeneralizedTime
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " " + c.time);
        const TimeZoneScope zone(c.zone);
        const auto time = asn1Time(c.time);
        ASSERT_TRUE(time);
        std::string text;
        EXPECT_EQ(capi::formatCertTime(time.get(), 0x1, text), kOk);
        EXPECT_EQ(text, c.expected);
    }
}

TEST(CapiValidity, timeThatDoesNotDecodeIsRefused) {
    const Asn1TimePtr time(ASN1_TIME_new());
    // Ten digits set as the raw string content cannot be decoded as a time.
    ASN1_STRING_set(time.get(), "2026011512", 10);
    std::string text = "untouched";
    // Refused with kBadEncoding, and the output is not written.
    EXPECT_EQ(capi::formatCertTime(time.get(), 0, text), kBadEncoding);
    EXPECT_EQ(text, "untouched");
}

} // namespace
} // namespace kora::component
