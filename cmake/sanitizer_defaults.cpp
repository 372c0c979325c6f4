// Linked into every program of a sanitized or fuzzing tree (cmake/Toolchain.cmake), so that a
// report ends the run however the program is started: the system tests give theirs a cleared
// environment. Options in the environment still come after these. A suppression names what lies
// outside our code, and says why it is not ours to mend.

extern "C" {

// Frames kept apart to catch a use after return belong to the thread, and a task that waits takes
// its own with it, where the leak check does not look: all that a waiting task holds would count
// as lost. So they stay on the task's stack, which the check does search (base/runtime.cpp).
const char* __asan_default_options() {
    return "halt_on_error=1:detect_leaks=1:detect_stack_use_after_return=0:print_stacktrace=1";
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
