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

// libsecret's search makes a D-Bus proxy for each item that it finds, and GIO (2.74) loses a
// pointer-sized block of each proxy's asynchronous start-up, however the caller frees the items:
// a program of ten lines that only stores, searches and frees shows the same. GIO's frames carry
// no frame pointer, so only a slow unwind (the system tests ask for one) reaches the name.
//
// AddressSanitizer asks glibc (2.36) for a new thread's stack as the thread starts, and glibc
// holds the answer's CPU set in a block that it frees a moment later: a program that exits just as
// one of its threads starts is found holding that block, on a stack that the check does not read
// yet. Every frame of it is the sanitizer's or glibc's.
const char* __lsan_default_suppressions() {
    return "leak:secret_item_new_for_dbus_path\n"
           "leak:__pthread_getattr_np\n";
}

const char* __tsan_default_suppressions() {
    return "";
}

}  // extern "C"
