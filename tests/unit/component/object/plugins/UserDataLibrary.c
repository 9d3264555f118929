/* A user-data library for the attribute-certificate method: it answers the record it was
   asked for with a fixed byte string, refuses the PIN "0000" with 6001, and reports the
   reader it was given through the first output byte (0 for no reader). */
#include <string.h>

int readUserData(const char* reader, const char* pin, int pinLength, const char* record, unsigned char* output,
                 int* outputLength) {
    static const unsigned char answer[] = "attribute-certificate";
    if (pin == 0 || record == 0 || output == 0 || outputLength == 0) return 5005;
    if (pinLength == 4 && memcmp(pin, "0000", 4) == 0) return 6001;
    if (strcmp(record, "0001") != 0 || *outputLength < (int)sizeof answer) return 5003;
    output[0] = (unsigned char)(reader ? reader[0] : 0);
    memcpy(output + 1, answer, sizeof answer - 1);
    *outputLength = (int)sizeof answer;
    return 0;
}
