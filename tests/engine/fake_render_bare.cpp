// A rendering library that loads but has none of the entries the program calls.
extern "C" __attribute__((visibility("default"))) int PxSomethingElse() {
    return 0;
}
