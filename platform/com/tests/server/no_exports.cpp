// A shared library that is no COM server: it exports none of the four functions.
extern "C" __attribute__((visibility("default"))) int ZvNotAServer() { return 1; }
