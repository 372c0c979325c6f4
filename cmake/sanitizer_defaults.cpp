// Linked into every program of a sanitized tree (cmake/Toolchain.cmake), so that a report ends the
// run however the program is started: the system tests give theirs a cleared environment. Options
// in the environment still come after these. A suppression names what lies outside our code, and
// says why it is not ours to mend.

extern "C" {

const char* __asan_default_options() {
    return "halt_on_error=1:detect_leaks=1:print_stacktrace=1";
}

const char* __ubsan_default_options() {
    return "halt_on_error=1:print_stacktrace=1";
}

const char* __tsan_default_options() {
    return "halt_on_error=1:second_deadlock_stack=1";
}

const char* __lsan_default_suppressions() {
    return "";
}

const char* __tsan_default_suppressions() {
    return "";
}

}  // extern "C"
