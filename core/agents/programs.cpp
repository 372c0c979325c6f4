/*
 * Finds the installed copies of an agent's program, picks the newest, and prepares the command and
 * input stream to run it with. Candidates are gathered in search order, then each is asked for its
 * version if there is more than one to choose from. These version runs use the same command setup
 * as any agent run and block the caller, one after the other.
 */
#include "core/agents/programs.h"

#include <map>

#include "base/files.h"
#include "base/semantic_version.h"
#include "base/text.h"
#include "base/utility.h"

namespace pelko::agents {

namespace {

constexpr auto version_timeout = 2s;

std::optional<SemanticVersion> reported_version(const Path& program, std::string_view search_path) {
    const auto output = version_output(program, search_path, version_timeout).value_or("");
    // Takes the first word that parses, so "tool 1.2.3" gives 1.2.3. A program that fails or times
    // out gives empty output and thus no version.
    for (const auto word : text::words(output)) {
        if (auto version = SemanticVersion::parse(word)) return version;
    }
    return std::nullopt;
}

}  // namespace

// A fixed environment replaces the inherited one entirely, and search_path is then ignored.
// Otherwise the inherited variables stay and only PATH is overridden. PELKO_INTERNAL is set either
// way.
Command agent_command(const Path& program, std::string_view search_path,
                      const std::optional<Environment>& fixed_environment) {
    Command command{
        .program = program,
        .environment = fixed_environment.value_or(Environment{{"PATH", std::string(search_path)}}),
        .clear_environment = fixed_environment.has_value(),
    };
    command.environment["PELKO_INTERNAL"] = "1";
    return command;
}

void agent_stdin_writer(Stream& input, const Channel<std::string>& lines,
                        const std::function<void()>& before_writing) {
    // Ends when the channel yields no more lines or a write fails. Closing the channel afterwards
    // matters for the second case, where nobody is left to receive; closing the input lets the
    // program see the end of its stream.
    while (const auto line = lines.receive()) {
        before_writing();
        if (!input.write_line(*line)) break;
    }
    lines.close();
    input.close();
}

Result<std::string> version_output(const Path& program, std::string_view search_path,
                                   Duration limit) {
    auto command = agent_command(program, search_path);
    command.arguments = {"--version"};
    auto run = TRY(run_program(std::move(command), {.timeout = limit}));
    if (!run.status.succeeded()) return fail(run.status.describe());
    return std::move(run.output);
}

void probe_agent_version(std::vector<Path>& programs, std::string_view search_path) {
    // A lone copy needs no ranking, so it is not run at all. With more, each may take up to the 2
    // second limit in turn.
    if (programs.size() < 2) return;
    std::map<Path, std::optional<SemanticVersion>> versions;
    for (const Path& program : programs) versions[program] = reported_version(program, search_path);
    // Newest first: an empty optional compares below any version, so 1.2.0, none, 1.10.0 becomes
    // 1.10.0, 1.2.0, none. The stable sort lets the earlier copy in the search order win a tie.
    std::ranges::stable_sort(programs, std::greater(),
                             [&](const Path& program) { return versions.at(program); });
}

std::vector<Path> program_copies(std::string_view name, std::string_view search_path,
                                 std::span<const Path> elsewhere) {
    std::vector<Path> copies;
    const auto consider = [&](const Path& path) {
        if (!contains(copies, path) && files::is_executable(path)) copies.push_back(path);
    };
    for (const auto folder : text::split(search_path, ":")) {
        // Relative and empty entries are skipped, so the result does not depend on the working
        // directory. Copies found here come before those from `elsewhere`, and a path named twice
        // is kept once.
        if (folder.starts_with('/')) consider(Path(folder) / name);
    }
    for (const Path& path : elsewhere) {
        if (path.is_absolute()) consider(path);
    }
    return copies;
}

std::optional<Path> newest_program(std::vector<Path> copies, std::string_view search_path) {
    if (copies.empty()) return std::nullopt;
    probe_agent_version(copies, search_path);
    return copies.front();
}

}  // namespace pelko::agents
