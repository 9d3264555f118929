/* A library that loads but is no PKCS#11 driver. */
int C_GetFunctionList(void) { return 0; }
