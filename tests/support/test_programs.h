#pragma once

#include <string_view>

#include "base/environment.h"

namespace pelko::test {

/// A program that only the tests run, such as the SSH server: `make test` unpacks these into the
/// build's test-programs folder instead of installing them. The system tests find theirs the same
/// way (tests/system/support/programs.ts).
struct TestProgram {
    Path command;
    /// To add to the environment of the program, and of the programs it starts.
    Environment environment;
};

/// The unpacked copy where there is one, else the computer's own, by the program's name. Throws
/// where neither has it.
TestProgram test_program(std::string_view name);

}  // namespace pelko::test
