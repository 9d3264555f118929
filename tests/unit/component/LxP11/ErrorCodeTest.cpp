/*
 * Pins LxXP11_ErrorCode, which turns a Cryptoki return value into the layer's number. CKR_OK gives
 * 0, and the listed Cryptoki values give 9001 to 9083 in table order. Values from 5000 to 5999 and
 * from 9000 to 9999 come back unchanged, and most other values give 9999. The first test walks the
 * whole table, and the second probes the edges of each range.
 */
#include <limits>

#include <gtest/gtest.h>

#include "LxP11/LxXP11.h"

namespace {

// One expected pair, a Cryptoki return value and the number LxXP11_ErrorCode must give for it,
// shared by the table and the edge cases.
struct Mapping {
    CK_RV rv;
    int code;
};

// Written from the Cryptoki names, so a wrong hexadecimal value in the layer's table shows.
constexpr Mapping kTable[] = {
    {CKR_CANCEL, 9001},
    {CKR_HOST_MEMORY, 9002},
    {CKR_SLOT_ID_INVALID, 9003},
    {CKR_GENERAL_ERROR, 9004},
    {CKR_FUNCTION_FAILED, 9005},
    {CKR_ARGUMENTS_BAD, 9006},
    {CKR_NO_EVENT, 9007},
    {CKR_NEED_TO_CREATE_THREADS, 9008},
    {CKR_CANT_LOCK, 9009},
    {CKR_ATTRIBUTE_READ_ONLY, 9010},
    {CKR_ATTRIBUTE_SENSITIVE, 9011},
    {CKR_ATTRIBUTE_TYPE_INVALID, 9012},
    {CKR_ATTRIBUTE_VALUE_INVALID, 9013},
    {CKR_DATA_INVALID, 9014},
    {CKR_DATA_LEN_RANGE, 9015},
    {CKR_DEVICE_ERROR, 9016},
    {CKR_DEVICE_MEMORY, 9017},
    {CKR_DEVICE_REMOVED, 9018},
    {CKR_ENCRYPTED_DATA_INVALID, 9019},
    {CKR_ENCRYPTED_DATA_LEN_RANGE, 9020},
    {CKR_FUNCTION_CANCELED, 9021},
    {CKR_FUNCTION_NOT_PARALLEL, 9022},
    {CKR_FUNCTION_NOT_SUPPORTED, 9023},
    {CKR_KEY_HANDLE_INVALID, 9024},
    {CKR_KEY_SIZE_RANGE, 9025},
    {CKR_KEY_TYPE_INCONSISTENT, 9026},
    {CKR_KEY_NOT_NEEDED, 9027},
    {CKR_KEY_CHANGED, 9028},
    {CKR_KEY_NEEDED, 9029},
    {CKR_KEY_INDIGESTIBLE, 9030},
    {CKR_KEY_FUNCTION_NOT_PERMITTED, 9031},
    {CKR_KEY_NOT_WRAPPABLE, 9032},
    {CKR_KEY_UNEXTRACTABLE, 9033},
    {CKR_MECHANISM_INVALID, 9034},
    {CKR_MECHANISM_PARAM_INVALID, 9035},
    {CKR_OBJECT_HANDLE_INVALID, 9036},
    {CKR_OPERATION_ACTIVE, 9037},
    {CKR_OPERATION_NOT_INITIALIZED, 9038},
    {CKR_PIN_INCORRECT, 9039},
    {CKR_PIN_INVALID, 9040},
    {CKR_PIN_LEN_RANGE, 9041},
    {CKR_PIN_EXPIRED, 9042},
    {CKR_PIN_LOCKED, 9043},
    {CKR_SESSION_CLOSED, 9044},
    {CKR_SESSION_COUNT, 9045},
    {CKR_SESSION_HANDLE_INVALID, 9046},
    {CKR_SESSION_PARALLEL_NOT_SUPPORTED, 9047},
    {CKR_SESSION_READ_ONLY, 9048},
    {CKR_SESSION_EXISTS, 9049},
    {CKR_SESSION_READ_ONLY_EXISTS, 9050},
    {CKR_SESSION_READ_WRITE_SO_EXISTS, 9051},
    {CKR_SIGNATURE_INVALID, 9052},
    {CKR_SIGNATURE_LEN_RANGE, 9053},
    {CKR_TEMPLATE_INCOMPLETE, 9054},
    {CKR_TEMPLATE_INCONSISTENT, 9055},
    {CKR_TOKEN_NOT_PRESENT, 9056},
    {CKR_TOKEN_NOT_RECOGNIZED, 9057},
    {CKR_TOKEN_WRITE_PROTECTED, 9058},
    {CKR_UNWRAPPING_KEY_HANDLE_INVALID, 9059},
    {CKR_UNWRAPPING_KEY_SIZE_RANGE, 9060},
    {CKR_UNWRAPPING_KEY_TYPE_INCONSISTENT, 9061},
    {CKR_USER_ALREADY_LOGGED_IN, 9062},
    {CKR_USER_NOT_LOGGED_IN, 9063},
    {CKR_USER_PIN_NOT_INITIALIZED, 9064},
    {CKR_USER_TYPE_INVALID, 9065},
    {CKR_USER_ANOTHER_ALREADY_LOGGED_IN, 9066},
    {CKR_USER_TOO_MANY_TYPES, 9067},
    {CKR_WRAPPED_KEY_INVALID, 9068},
    {CKR_WRAPPED_KEY_LEN_RANGE, 9069},
    {CKR_WRAPPING_KEY_HANDLE_INVALID, 9070},
    {CKR_WRAPPING_KEY_SIZE_RANGE, 9071},
    {CKR_WRAPPING_KEY_TYPE_INCONSISTENT, 9072},
    {CKR_RANDOM_SEED_NOT_SUPPORTED, 9073},
    {CKR_RANDOM_NO_RNG, 9074},
    {CKR_BUFFER_TOO_SMALL, 9075},
    {CKR_SAVED_STATE_INVALID, 9076},
    {CKR_INFORMATION_SENSITIVE, 9077},
    {CKR_STATE_UNSAVEABLE, 9078},
    {CKR_CRYPTOKI_NOT_INITIALIZED, 9079},
    {CKR_CRYPTOKI_ALREADY_INITIALIZED, 9080},
    {CKR_MUTEX_BAD, 9081},
    {CKR_MUTEX_NOT_LOCKED, 9082},
    {CKR_VENDOR_DEFINED, 9083},
};

TEST(ErrorCodeTest, everyCryptokiReturnValueOfTheTableMapsToItsNumber) {
    // CKR_OK is outside the numbered table and maps to 0, the value the other tests expect from a
    // call that succeeds.
    EXPECT_EQ(LxXP11_ErrorCode("C_Test", CKR_OK), 0);
    // expected starts at 9001 and goes up by one per row, so a skipped or swapped row fails here
    // as well. Ending at 9084 shows that all 83 rows were checked.
    int expected = 9001;
    for (const Mapping& m : kTable) {
        EXPECT_EQ(LxXP11_ErrorCode("C_Test", m.rv), m.code) << std::hex << m.rv;
        EXPECT_EQ(m.code, expected++) << "the table numbers the values in ascending order";
    }
    EXPECT_EQ(expected, 9084);
}

TEST(ErrorCodeTest, valuesOutsideTheTableBecome9999UnlessTheyAreComponentCodesOrNegative) {
    // Each pass-through range is tested on both sides. 4999 and 6000 fall outside 5000–5999, and
    // 8999 and 10000 fall outside 9000–9999, so all four give 9999. The last two rows show that
    // negatives are not all passed through: -5, sign-extended, comes back as -5, but the smallest
    // long long gives 9999.
    const Mapping cases[] = {
        {0x04, 9999}, // a gap in the table
        {0x1B, 9999},
        {0x1B0, 9999},             // a later Cryptoki value (CKR_NEW_PIN_MODE)
        {0x80000001, -2147483647}, // a vendor value: negative as a signed 32-bit number
        {4999, 9999},
        {5000, 5000},
        {5010, 5010},
        {5999, 5999},
        {6000, 9999},
        {8999, 9999},
        {9000, 9000},
        {9110, 9110},
        {9999, 9999},
        {10000, 9999},
        {static_cast<CK_RV>(-5), -5}, // a negative code sign-extended into CK_RV
        {static_cast<CK_RV>(std::numeric_limits<long long>::min()), 9999},
    };
    for (const Mapping& c : cases)
        EXPECT_EQ(LxXP11_ErrorCode("C_Test", c.rv), c.code) << std::hex << c.rv;
    // The function name does not change the result: a null name still gives 9999 for 0x1B, the
    // same as with "C_Test" above.
    EXPECT_EQ(LxXP11_ErrorCode(nullptr, 0x1B), 9999);
}

} // namespace
