// Linked into the programs of a sanitizer build. A sanitizer report exits
// with a status of its own, so that it can never pass for the status 1 that
// clipcorpus gives for a failure a test expects.

extern "C" {

const char* __asan_default_options() { return "exitcode=86:detect_leaks=1:abort_on_error=0"; }

const char* __ubsan_default_options() { return "exitcode=87:print_stacktrace=1:halt_on_error=1"; }

}  // extern "C"
