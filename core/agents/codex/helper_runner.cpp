#include "core/agents/codex/helper_runner.h"

#include "base/data_file.h"
#include "base/files.h"
#include "base/text.h"
#include "core/agents/codex/program.h"
#include "core/agents/programs.h"
#include "core/messages/failures.h"
#include "core/readings/prompts.h"
#include "core/state/search_path.h"

namespace pelko::codex {
namespace {

using readings::HelperFailure;

/// Codex takes its schema from a file and leaves its answer in one. They lie outside the folder
/// that it works in.
struct ExchangeFiles {
    Path folder;
    Path schema = folder / "schema.json";
    Path answer = folder / "answer.txt";

    /// Through the data folder that the core checked, where one is held: where it has gone, Codex
    /// is not asked, and no answer is taken from a folder that took its place.
    Result<void> prepare() const {
        TRY(make_data_folder(folder));
        TRY(remove_data_file(answer));
        TRY(save_data_file(schema, readings::reading_schema()));
        return {};
    }

    std::string take_answer() const {
        auto text = read_data_bytes(answer).value_or("");
        (void)remove_data_file(answer);
        return text;
    }
};

/// A configured program counts only while it is there.
std::optional<Path> installed_codex(Core& core) {
    return run_blocking([&] {
        const auto program = find_codex_binary(core, agent_search_path(core));
        return program && program->is_absolute() && !files::exists(*program) ? std::nullopt
                                                                             : program;
    });
}

Command exec_command(const Core& core, const Path& program, const ExchangeFiles& exchange) {
    auto command = agents::agent_command(program, agent_search_path(core), core.config.codex_env);
    // clang-format off
    command.arguments = {
        "exec", "--ephemeral", "--ignore-user-config", "--ignore-rules", "--skip-git-repo-check",
        "-s", "read-only",
        "-c", R"(model_reasoning_effort="low")",
        "-C", readings::helper_folder(core.config),
        "--output-schema", exchange.schema,
        "-o", exchange.answer,
        "-",
    };
    // clang-format on
    return command;
}

/// Codex echoes its input, and a message that speaks of a quota is no failure of that kind.
HelperFailure failure_of(const ProgramOutput& run, std::string_view input) {
    const auto said = text::replace_all(run.output + "\n" + run.errors, input, "");
    if (messages::looks_like_usage_limit(said)) return HelperFailure::OutOfUsage;
    const bool is_signed_out =
        readings::says_signed_out(said) || text::ascii_lower(said).contains("not logged in");
    return is_signed_out ? HelperFailure::SignedOut : HelperFailure::Other;
}

}  // namespace

readings::Readiness helper_readiness(Core& core) {
    return installed_codex(core) ? readings::Readiness::Ready : readings::Readiness::Missing;
}

readings::HelperAnswer ask_helper(Core& core, std::string_view prompt) {
    const auto program = installed_codex(core);
    const ExchangeFiles exchange{core.config.data_home / "helper-io"};
    if (!program || !run_blocking([&] { return exchange.prepare(); }))
        return std::unexpected(HelperFailure::Other);

    const auto input = fmt::format("{}\n\n{}", readings::reading_system_prompt(), prompt);
    const auto run = TRY(
        readings::run_helper_program(core.config, exec_command(core, *program, exchange), input));
    if (!run.status.succeeded()) return std::unexpected(failure_of(run, input));

    auto answer = run_blocking([&] { return exchange.take_answer(); });
    if (text::is_blank(answer)) return std::unexpected(HelperFailure::Other);
    return answer;
}

}  // namespace pelko::codex
