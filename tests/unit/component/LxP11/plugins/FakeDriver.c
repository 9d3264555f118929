/* A library with the exports a PKCS#11 driver must have, and nothing behind them. */
int C_GetFunctionList(void) { return 0; }
int C_CreateObject(void) { return 0; }
int C_SignUpdate(void) { return 0; }
