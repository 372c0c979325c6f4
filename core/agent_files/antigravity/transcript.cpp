/*
 * Reads a conversation's most recent steps from the end of its transcript, and answers from them
 * what the agent last said and how the last turn ended. Larger and larger pieces of the file's end
 * are tried until enough steps are found, so a long transcript costs little in the usual case. The
 * two questions by conversation id share one entry point, which checks the id before a path is
 * made of it, and both then walk the steps from the newest back.
 */
#include "core/agent_files/antigravity/transcript.h"

#include "base/files.h"
#include "base/json/form.h"
#include "base/text.h"
#include "core/agent_files/antigravity/locations.h"
#include "core/agent_files/file_lines.h"

namespace pelko::antigravity_files {
namespace {

// In bytes: 512 KiB, then 2, 8 and 32 MiB. They have to ascend, as the search stops at the first
// that suffices.
constexpr size_t windows_bytes[] = {512 << 10, 2 << 20, 8 << 20, 32 << 20};
constexpr size_t latest_response_steps = 60;
constexpr size_t turn_steps = 80;

/// Parses from the end, and no line more than it has to.
std::vector<Step> last_steps(std::string_view lines, std::optional<uint64_t> before, size_t limit) {
    std::vector<Step> steps;
    // Lines that do not parse as a step are skipped and do not count towards the limit. The same
    // goes for steps at or after `before`.
    for (const auto line : text::lines(lines) | std::views::reverse) {
        if (steps.size() == limit) break;
        auto step = json::from_text<Step>(line);
        if (step && (!before || step->step_index < *before)) steps.push_back(*std::move(step));
    }
    // Collected newest first, handed out oldest first.
    std::ranges::reverse(steps);
    return steps;
}

std::vector<Step> read_antigravity_transcript_for(const Path& gemini_home, std::string_view id,
                                                  size_t limit) {
    if (!is_conversation_id(id)) return {};
    return read_antigravity_steps(antigravity_transcript_paths(gemini_home, id), std::nullopt,
                                  limit);
}

}  // namespace

bool Step::is_message() const {
    return is_response() && content && !text::is_blank(*content);
}

std::vector<Step> read_antigravity_steps(const Path& transcript, std::optional<uint64_t> before,
                                         size_t limit) {
    std::vector<Step> steps;
    // Each round starts over with a larger window and replaces the steps of the one before. With a
    // file of 3 MiB and too few steps in it, the windows of 512 KiB, 2 MiB and 8 MiB are read; the
    // last covers the whole file, so the search ends there.
    for (const size_t window : windows_bytes) {
        steps =
            last_steps(agent_files::read_file_tail(transcript, window).value_or(""), before, limit);
        const auto status = files::status(transcript);
        if (steps.size() == limit || !status || status->size <= window) break;
    }
    return steps;
}

std::optional<std::string> latest_planner_response(const Path& gemini_home, std::string_view id) {
    const auto steps = read_antigravity_transcript_for(gemini_home, id, latest_response_steps);
    // Only the newest 60 steps are looked at, so a message further back is not found.
    for (const Step& step : steps | std::views::reverse) {
        if (step.is_message()) return step.content;
    }
    return std::nullopt;
}

TurnOutcome read_turn_outcome(const Path& gemini_home, std::string_view id) {
    const auto steps = read_antigravity_transcript_for(gemini_home, id, turn_steps);
    // Only the very last step decides this. A cancelled step with others after it does not make
    // the turn a stopped one, and a stopped turn carries no reply.
    if (!steps.empty() && steps.back().is_cancelled()) return {.stopped = true};
    for (const Step& step : steps | std::views::reverse) {
        // Anything older belongs to an earlier turn. Without this stop, a turn that has no message
        // yet would be given the previous turn's reply.
        if (step.is_user_input()) break;
        if (step.is_message()) return {.reply = step.content};
    }
    return {};
}

json::Form json_form(json::Tag<ToolCallLine>) {
    return json::record("ToolCallLine", json::defaulted("name", &ToolCallLine::name),
                        json::defaulted("args", &ToolCallLine::args));
}

// The strings are the keys in the transcript's lines; members may be renamed freely, the keys may
// not.
json::Form json_form(json::Tag<Step>) {
    // clang-format off
    return json::record("Step",
                        json::defaulted("step_index", &Step::step_index),
                        json::defaulted("source", &Step::source),
                        json::defaulted("type", &Step::type),
                        json::defaulted("status", &Step::status),
                        json::defaulted("created_at", &Step::created_at),
                        json::defaulted("content", &Step::content),
                        json::defaulted("error", &Step::error),
                        json::defaulted("tool_calls", &Step::tool_calls));
    // clang-format on
}

}  // namespace pelko::antigravity_files
