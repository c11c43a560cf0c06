// Defaults of the sanitizers for every test program of the AddressSanitizer build (the options in
// the environment come on top): a report of undefined behaviour ends the program with its stack,
// as an address error does, so that no such report passes unnoticed in a test that passes.
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __ubsan_default_options() { return "halt_on_error=1:print_stacktrace=1"; }
#endif
