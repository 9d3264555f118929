// The one translation of Cryptoki return values into the component's codes.
#include <array>
#include <cstdint>
#include <limits>

#include "LxP11/LxP11Codes.h"
#include "P11Call.h"

namespace {

// One table row: a Cryptoki return value and the component code it is reported as.
struct MappedValue {
    CK_RV rv;
    int code;
};

// The return values of Cryptoki v2.11 in ascending order, numbered from 9001.
constexpr std::array<MappedValue, 83> kReturnValues{{
    {0x01, 9001},  {0x02, 9002},  {0x03, 9003},  {0x05, 9004},  {0x06, 9005},       {0x07, 9006},
    {0x08, 9007},  {0x09, 9008},  {0x0A, 9009},  {0x10, 9010},  {0x11, 9011},       {0x12, 9012},
    {0x13, 9013},  {0x20, 9014},  {0x21, 9015},  {0x30, 9016},  {0x31, 9017},       {0x32, 9018},
    {0x40, 9019},  {0x41, 9020},  {0x50, 9021},  {0x51, 9022},  {0x54, 9023},       {0x60, 9024},
    {0x62, 9025},  {0x63, 9026},  {0x64, 9027},  {0x65, 9028},  {0x66, 9029},       {0x67, 9030},
    {0x68, 9031},  {0x69, 9032},  {0x6A, 9033},  {0x70, 9034},  {0x71, 9035},       {0x82, 9036},
    {0x90, 9037},  {0x91, 9038},  {0xA0, 9039},  {0xA1, 9040},  {0xA2, 9041},       {0xA3, 9042},
    {0xA4, 9043},  {0xB0, 9044},  {0xB1, 9045},  {0xB3, 9046},  {0xB4, 9047},       {0xB5, 9048},
    {0xB6, 9049},  {0xB7, 9050},  {0xB8, 9051},  {0xC0, 9052},  {0xC1, 9053},       {0xD0, 9054},
    {0xD1, 9055},  {0xE0, 9056},  {0xE1, 9057},  {0xE2, 9058},  {0xF0, 9059},       {0xF1, 9060},
    {0xF2, 9061},  {0x100, 9062}, {0x101, 9063}, {0x102, 9064}, {0x103, 9065},      {0x104, 9066},
    {0x105, 9067}, {0x110, 9068}, {0x112, 9069}, {0x113, 9070}, {0x114, 9071},      {0x115, 9072},
    {0x120, 9073}, {0x121, 9074}, {0x150, 9075}, {0x160, 9076}, {0x170, 9077},      {0x180, 9078},
    {0x190, 9079}, {0x191, 9080}, {0x1A0, 9081}, {0x1A1, 9082}, {0x80000000, 9083},
}};

// Values already in the component's 5000–5999 or 9000–9999 ranges are returned as they are.
bool isComponentCode(CK_RV rv) {
    return (rv >= 5000 && rv <= 5999) || (rv >= 9000 && rv <= 9999);
}

// A value the component's own code put into a CK_RV as a negative int: sign-extended to
// the whole width, or only its low 32 bits set as the driver's 32-bit world would.
bool asNegativeCode(CK_RV rv, int* code) {
    // First reading: a signed 64-bit value within int32 range, such as -5 sign-extended across the
    // whole width.
    const auto wide = static_cast<std::int64_t>(rv);
    if (wide < 0 && wide >= std::numeric_limits<std::int32_t>::min()) {
        *code = static_cast<int>(wide);
        return true;
    }
    // Second reading: only the low 32 bits are set and the top one is on, so 0xFFFFFFFB becomes
    // -5.
    if (rv <= std::numeric_limits<std::uint32_t>::max()) {
        const auto narrow = static_cast<std::int32_t>(static_cast<std::uint32_t>(rv));
        if (narrow < 0) {
            *code = narrow;
            return true;
        }
    }
    return false;
}

} // namespace

// Tries the table first, so only unmapped values are logged. Component codes and negative codes
// then pass through, and anything else becomes kUnknownReturnValue. A null operation is logged as
// an empty string. Example: 0x05 gives 9004, because 0x04 has no row.
int LxXP11_ErrorCode(const char* operation, CK_RV rv) noexcept {
    if (rv == CKR_OK) return 0;
    // Linear search over the 83 rows. 0x80000000 matches here before the negative reading below
    // could turn it into a negative code.
    for (const MappedValue& entry : kReturnValues)
        if (entry.rv == rv) return entry.code;
    LX_LOG_ERROR("%s ulErr %lX", operation ? operation : "", rv);
    if (isComponentCode(rv)) return static_cast<int>(rv);
    int negative = 0;
    if (asNegativeCode(rv, &negative)) return negative;
    return kora::p11::kUnknownReturnValue;
}

namespace kora::p11 {

// Logs the raw value with the caller's source position before translating it, so an unmapped value
// is logged twice: here, and again inside LxXP11_ErrorCode.
int p11Result(const char* file, int line, const char* function, const char* call, CK_RV rv) noexcept {
    if (rv == CKR_OK) return 0;
    component::componentLog(logError, file, line, function, "%s %lX", call, rv);
    return LxXP11_ErrorCode(call, rv);
}

} // namespace kora::p11
