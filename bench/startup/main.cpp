// What starting pelko costs in the modes without a window, against a trivial C++ program.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <stdexcept>

#include "base/files.h"
#include "base/process.h"
#include "base/text.h"
#include "bench/support/measure.h"

namespace {

using namespace pelko;

struct Run {
    std::string what;
    std::vector<std::string> arguments;
    int status = 0;
};

/// Runs the program to its end in a bare environment, with its output thrown away.
void run_barely(std::string program, const Run& run, const Path& home) {
    std::vector<std::string> words{program};
    words.insert(words.end(), run.arguments.begin(), run.arguments.end());
    std::vector<char*> arguments;
    for (auto& word : words) arguments.push_back(word.data());
    arguments.push_back(nullptr);
    std::string home_variable = "HOME=" + home.string(), path_variable = "PATH=/usr/bin:/bin";
    char* const environment[] = {home_variable.data(), path_variable.data(), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    int status =
        posix_spawn(&child, program.c_str(), &actions, nullptr, arguments.data(), environment);
    posix_spawn_file_actions_destroy(&actions);
    if (status != 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != run.status) {
        throw std::runtime_error(fmt::format("{} {} failed", program, run.what));
    }
}

/// The libraries that a run maps, by the loader's own account.
int libraries_of(const std::string& program, const Run& run, const Path& home) {
    const auto output = run_program({.program = program,
                                     .arguments = run.arguments,
                                     .environment = {{"HOME", home.string()},
                                                     {"PATH", "/usr/bin:/bin"},
                                                     {"LD_DEBUG", "libs"}},
                                     .clear_environment = true,
                                     .errors = Stdio::Pipe})
                            .value();
    int libraries = 0;
    for (const auto line : text::lines(output.errors)) {
        libraries += line.find("calling init: ") != std::string_view::npos;
    }
    return libraries;
}

}  // namespace

int main() {
    constexpr int runs = 20;
    constexpr double limit = 10;
    const auto home = files::TemporaryFolder::create("pelko-bench-").value();

    const Run trivial{.what = "trivial"};
    const std::vector<Run> modes{
        {.what = "pelko chats with no application running", .arguments = {"chats"}, .status = 1},
        {.what = "pelko --host-cli --help", .arguments = {"--host-cli", "--help"}},
    };
    for (const auto& mode : modes) {
        // In turns, so that both meet the same load.
        bench::Samples pelko, yardstick;
        for (int turn = 0; turn < runs; ++turn) {
            pelko.add(bench::seconds_of([&] { run_barely(PELKO_PROGRAM, mode, home.path()); }));
            yardstick.add(
                bench::seconds_of([&] { run_barely(TRIVIAL_PROGRAM, trivial, home.path()); }));
        }
        bench::report_ratio(mode.what + ", against a trivial C++ program, median", pelko.median(),
                            yardstick.median(), limit);
        bench::report_count(mode.what + ": libraries mapped, against the trivial program's",
                            libraries_of(PELKO_PROGRAM, mode, home.path()),
                            libraries_of(TRIVIAL_PROGRAM, trivial, home.path()));
    }
}
