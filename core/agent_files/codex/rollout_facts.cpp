#include "core/agent_files/codex/rollout_facts.h"

#include <algorithm>
#include <ranges>

#include "base/clock.h"
#include "base/files.h"
#include "base/text.h"
#include "base/utility.h"
#include "core/agent_files/codex/rollout_files.h"
#include "core/agent_files/codex/rollout_records.h"
#include "core/agent_files/file_lines.h"
#include "core/messages/chat_title.h"
#include "core/messages/prose.h"

namespace pelko::codex_files {

namespace {

constexpr size_t last_reply_tail_bytes = 512 << 10;
constexpr size_t last_reply_limit_chars = 300;

std::optional<TurnStatus> parse_turn_event(json::Parser& parser, std::string_view line) {
    const bool may_be_event = line.contains("task_started") || line.contains("task_complete") ||
                              line.contains("turn_aborted") || line.contains("turn_cancelled");
    if (!may_be_event || line.size() > longest_rollout_line_bytes) return std::nullopt;
    const auto record = parser.parse_within_limits(line);
    if (record["type"].as_string() != "event_msg") return std::nullopt;

    const auto payload = record["payload"];
    const auto kind = payload["type"].string_or();
    if (kind == "task_started") return TurnStatus{.is_running = true};
    if (kind == "task_complete") return TurnStatus{};
    if (!is_one_of(kind, {"turn_aborted", "turn_cancelled"})) return std::nullopt;
    return TurnStatus{.aborted_turn_id = text::non_empty(payload["turn_id"].as_string())};
}

Result<TurnStatus> last_turn_event_in_file(const Path& rollout) {
    json::Parser parser;
    std::optional<TurnStatus> last;
    TRY(for_each_line_from_end(rollout, [&](std::string_view line, uint64_t) {
        last = parse_turn_event(parser, line);
        return !last;
    }));
    return last.value_or(TurnStatus{});
}

/// Codex's timestamps count whole milliseconds.
constexpr auto timestamp_step = 1ms;

/// When Codex wrote the line. Its own lines begin with their time.
std::optional<Timestamp> line_time(json::Parser& parser, std::string_view line) {
    if (const auto rest = text::strip_prefix(line, R"({"timestamp":")")) {
        if (const size_t end = rest->find('"'); end != rest->npos) {
            return parse_rfc3339(rest->substr(0, end));
        }
    }
    return parse_rfc3339(parser.parse_within_limits(line)["timestamp"].string_or());
}

/// Tells, of the lines of a rollout from its end back, whether one may still show some of the
/// words that a turn was given. Codex writes a steer down after it was sent, so that a line written
/// before the first was sent shows none of them, and answers after the call that asked for them.
class WordsBound {
public:
    explicit WordsBound(std::span<const GivenWords> given) {
        for (const auto& words : given) {
            if (words.call_id) {
                calls_asking_.insert(*words.call_id);
            } else if (!first_sent_ || words.since < *first_sent_) {
                first_sent_ = words.since;
            }
        }
    }

    /// Lines are asked about newest first.
    bool may_show_more(std::string_view line) {
        const auto names_call = [&](const std::string& id) { return line.contains(id); };
        if (!calls_asking_.empty() && line.contains("function_call") &&
            std::ranges::any_of(calls_asking_, names_call)) {
            const auto payload = parser_.parse_within_limits(line)["payload"];
            const auto found = calls_asking_.find(payload["call_id"].string_or());
            // The call that asked is no answer: what came before it shows nothing of them.
            if (payload["type"].as_string() == "function_call" && found != calls_asking_.end()) {
                calls_asking_.erase(found);
            }
        }
        if (!calls_asking_.empty()) return true;
        if (!first_sent_) return false;
        const auto at = line_time(parser_, line);
        return !at || *at >= *first_sent_ - timestamp_step;
    }

private:
    json::Parser parser_;
    std::set<std::string, std::less<>> calls_asking_;
    std::optional<Timestamp> first_sent_;
};

/// Codex writes each user message twice: into its model's history, and then as the event that tells
/// of it. A kill may come between the two, and the history alone shows the message then.
class UserMessages {
public:
    void add(std::string_view line) {
        events_.add(line);
        if (const auto head = record_head(line); head && head->payload_type != "message") return;
        if (!line.contains(R"("user")")) return;
        const auto record = parser_.parse_within_limits(line);
        const auto payload = record["payload"];
        if (record["type"].as_string() != "response_item" ||
            payload["type"].as_string() != "message" || payload["role"].as_string() != "user") {
            return;
        }
        history_.push_back({.role = ThreadRole::User,
                            .text = rollout_content_text(payload["content"]),
                            .at = std::string(record["timestamp"].string_or())});
    }

    /// Each message once, oldest first: those that an event tells of, and those of the history
    /// that none does.
    std::vector<ThreadItem> take() {
        auto told = events_.take();
        for (const auto& event : told) {
            const auto at = parse_rfc3339(event.at);
            // The history's record of it is the newest of its words that came before it.
            const auto is_its_record = [&](const ThreadItem& kept) {
                const auto kept_at = parse_rfc3339(kept.at);
                return text::trim(kept.text) == text::trim(event.text) && kept_at && at &&
                       *kept_at <= *at;
            };
            auto newest_first = history_ | std::views::reverse;
            if (const auto kept = std::ranges::find_if(newest_first, is_its_record);
                kept != newest_first.end()) {
                history_.erase(std::next(kept).base());
            }
        }
        std::ranges::move(history_, std::back_inserter(told));
        std::ranges::stable_sort(told, {}, [](const ThreadItem& item) {
            return parse_rfc3339(item.at).value_or(Timestamp{});
        });
        return told;
    }

private:
    RolloutEvents events_{TaggedMessages::Kept, KeptItems::Users};
    json::Parser parser_;
    std::vector<ThreadItem> history_;
};

/// The call whose output the line is, when that gives the user's answers, and it is one of `calls`.
std::optional<std::string> call_given_answers(json::Parser& records, json::Parser& outputs,
                                              std::string_view line,
                                              const std::set<std::string, std::less<>>& calls) {
    if (calls.empty() || !line.contains("function_call_output")) return std::nullopt;
    const auto payload = records.parse_within_limits(line)["payload"];
    const auto call_id = payload["call_id"].string_or();
    if (payload["type"].as_string() != "function_call_output" || !calls.contains(call_id)) {
        return std::nullopt;
    }
    if (!outputs.parse(payload["output"].string_or())["answers"].is_object()) return std::nullopt;
    return std::string(call_id);
}

std::vector<ThreadItem> last_items(const Path& rollout, size_t tail_bytes) {
    return rollout_read_events(read_rollout_tail(rollout, tail_bytes));
}

/// Whether the user's answers to Codex's questions count among the user's messages.
enum class Answers : uint8_t { Passed, Counted };

std::optional<agent_files::UserMessage> newest_user_message(
    const Path& rollout, std::span<const agent_files::PromptGiven> given, Answers answers) {
    std::vector<agent_files::UserMessage> prompts;
    for (auto& item : last_items(rollout, agent_files::file_tail_bytes)) {
        if (item.role != ThreadRole::User || is_allowed_note_item(item)) continue;
        if (answers == Answers::Passed && is_form_item(item)) continue;
        if (const auto at = parse_rfc3339(item.at)) prompts.push_back({*at, std::move(item.text)});
    }
    return agent_files::last_typed_message(std::move(prompts), given);
}

}  // namespace

ThreadKind codex_thread_kind(std::string_view originator, const json::Value& source) {
    const auto source_name = source.string_or();
    if (source.has("subagent") || source_name == "subagent") return ThreadKind::Subagent;
    if (is_one_of(originator, {"codex-tui", "codex_cli_rs"})) return ThreadKind::Terminal;
    if (originator == "codex_exec") return ThreadKind::Exec;
    if (originator == "Codex Desktop") return ThreadKind::Desktop;
    // Pelko's app-server tells its source as the editor's, but no application of Codex's runs
    // Pelko's threads or reads Codex's queue for them.
    if (originator == pelko_originator) return ThreadKind::Other;
    if (source_name == "cli") return ThreadKind::Terminal;
    if (source_name == "exec") return ThreadKind::Exec;
    if (source_name == "vscode") return ThreadKind::Desktop;
    return ThreadKind::Other;
}

SessionMeta parse_session_meta(std::string_view first_line) {
    json::Parser parser;
    const auto payload = parser.parse_within_limits(first_line)["payload"];
    const auto source = payload["source"];
    const auto spawn = source["subagent"]["thread_spawn"];
    const auto parent = payload["parent_thread_id"];
    return {
        .thread_id = std::string(payload["id"].string_or()),
        .cwd = std::string(payload["cwd"].string_or()),
        .kind = codex_thread_kind(payload["originator"].string_or(), source.to_value()),
        .is_subagent = spawn.exists() || parent.is_string(),
        .is_internal = source.is_object() || parent.is_string(),
        .parent_thread_id = text::non_empty(
            (parent.string_or().empty() ? spawn["parent_thread_id"] : parent).as_string()),
    };
}

SessionMeta rollout_session_meta(const Path& rollout) {
    // Most first lines fit the smaller read; it holds the model's instructions, and is long.
    for (const size_t limit : {size_t{64} << 10, longest_rollout_line_bytes}) {
        const auto head = read_rollout(rollout, limit).value_or("");
        const size_t end = head.find('\n');
        if (end != head.npos || head.size() < limit) {
            return parse_session_meta(std::string_view(head).substr(0, end));
        }
    }
    return {};
}

TurnStatus codex_rollout_turn_active(const Path& rollout) {
    const auto status = files::status(rollout);
    const auto now = wall_now();
    if (!status || status->modified > now || status->modified <= now - abandoned_after) return {};
    if (is_compressed(rollout)) {
        json::Parser parser;
        std::optional<TurnStatus> last;
        const auto read = for_each_rollout_line(rollout, [&](std::string_view line) {
            if (auto event = parse_turn_event(parser, line)) last = event;
        });
        return read ? last.value_or(TurnStatus{}) : TurnStatus{};
    }
    return last_turn_event_in_file(rollout).value_or(TurnStatus{});
}

std::optional<agent_files::UserMessage> rollout_last_user_message(
    const Path& rollout, std::span<const agent_files::PromptGiven> given) {
    // An answer to one of Codex's questions, given in Codex or from Pelko, is no prompt.
    return newest_user_message(rollout, given, Answers::Passed);
}

std::optional<Timestamp> rollout_last_user_time(const Path& rollout) {
    return newest_user_message(rollout, {}, Answers::Counted)
        .transform([](const agent_files::UserMessage& message) { return message.at; });
}

std::set<size_t> words_handed_on(const Path& rollout, std::span<const GivenWords> given) {
    std::set<std::string, std::less<>> calls;
    for (const auto& words : given) {
        if (words.call_id) calls.insert(*words.call_id);
    }
    const bool has_steers = calls.size() < given.size();
    std::set<std::string, std::less<>> answered;
    UserMessages messages;
    json::Parser record_parser;
    json::Parser output_parser;
    WordsBound bound(given);
    (void)for_each_last_line(
        rollout, [&](std::string_view line) { return bound.may_show_more(line); },
        [&](std::string_view line) {
            if (has_steers) messages.add(line);
            if (auto call = call_given_answers(record_parser, output_parser, line, calls))
                answered.insert(*std::move(call));
        });
    auto prompts = messages.take();

    std::set<size_t> handed_on;
    for (size_t place = 0; place < given.size(); ++place) {
        const auto& words = given[place];
        if (words.call_id) {
            if (answered.contains(*words.call_id)) handed_on.insert(place);
            continue;
        }
        // Each user message is one steer; Codex's timestamps count whole milliseconds. Only words
        // that begin with a tag are looked for among the messages in tags, Codex's context.
        const auto text = text::trim(words.text);
        const auto shows_steer = [&](const ThreadItem& item) {
            const auto at = parse_rfc3339(item.at);
            return !text.empty() && at && *at >= words.since - timestamp_step &&
                   (!item.text.starts_with('<') || text.starts_with('<')) &&
                   item.text.contains(text);
        };
        if (const auto shown = std::ranges::find_if(prompts, shows_steer); shown != prompts.end()) {
            prompts.erase(shown);
            handed_on.insert(place);
        }
    }
    return handed_on;
}

std::string LastReplies::of(const Path& rollout) {
    Reply reply;
    if (const auto status = files::status(rollout)) reply.modified = status->modified;
    {
        std::lock_guard lock(mutex_);
        const auto* known = lookup(replies_, rollout);
        if (known && known->modified == reply.modified) return known->text;
    }
    const auto items = last_items(rollout, last_reply_tail_bytes);
    auto newest_first = items | std::views::reverse;
    if (const auto* last = find_by(newest_first, ThreadRole::Agent, &ThreadItem::role)) {
        reply.text = messages::shorten_one_line(last->text, last_reply_limit_chars);
    }
    std::lock_guard lock(mutex_);
    return (replies_[rollout] = std::move(reply)).text;
}

}  // namespace pelko::codex_files
