// A shared library that loads but is no COM server: it lacks DllGetClassObject.
extern "C" int NoEntry_answer() {
    return 42;
}
