#pragma once

// Tells from an agent's command line whether a person sits in front of it. The words are those of
// the agent's own program, or of the JavaScript runtime that runs it.

#include <span>
#include <string>
#include <string_view>

namespace pelko::hook {

using Words = std::span<const std::string>;

/// A program's file name, without the dash that marks a login shell.
std::string_view program_name(std::string_view path);
bool is_javascript_runtime(std::string_view name);

/// Whether Claude Code runs with `--print`, where it answers the prompts of its input, from a
/// script or from a program that drives it with stream-json, and exits when that input ends.
bool is_claude_print_run(Words argv);

enum class CodexRun { Other, Exec, Interactive };
CodexRun classify_codex_argv(Words argv);

}  // namespace pelko::hook
