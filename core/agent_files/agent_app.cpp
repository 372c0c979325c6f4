#include "core/agent_files/agent_app.h"

#include "base/text.h"

namespace pelko::agent_files {

constexpr std::string_view continue_link_start = "claude://code/continue?session=";
constexpr size_t desktop_chat_name_limit = 64;
constexpr std::string_view application_prefix = "application:";

bool is_claude_desktop_chat(const AgentAppEntry& entry) {
    return entry.app == "Claude" && entry.folder && entry.target.contains(continue_link_start);
}

std::optional<std::string> claude_desktop_continue_link(std::string_view desktop_chat_id) {
    const auto name = text::strip_prefix(desktop_chat_id, "local_").value_or("");
    if (!is_id_token(name, "-") || name.size() > desktop_chat_name_limit) return std::nullopt;
    return fmt::format("{}{}", continue_link_start, desktop_chat_id);
}

std::string running_copy_target(const RunningCopy& copy) {
    return copy.link ? fmt::format("pid:{} {}", copy.pid, *copy.link)
                     : fmt::format("pid:{}", copy.pid);
}

std::optional<RunningCopy> parse_running_copy(std::string_view target) {
    const auto rest = text::strip_prefix(target, "pid:").value_or("");
    const auto halves = text::split_first(rest, " ");
    const auto pid = text::parse_decimal<std::uint32_t>(halves ? halves->before : rest);
    if (!pid || *pid < 2) return std::nullopt;
    if (!halves) return RunningCopy{*pid};
    auto link = claude_desktop_continue_link(
        text::strip_prefix(halves->after, continue_link_start).value_or(""));
    if (!link) return std::nullopt;
    return RunningCopy{*pid, std::move(link)};
}

std::string application_target(std::string_view path) {
    return fmt::format("{}{}", application_prefix, path);
}

std::optional<std::string> parse_application_target(std::string_view target) {
    const auto path = text::strip_prefix(target, application_prefix);
    if (!path || !path->starts_with('/')) return std::nullopt;
    return std::string(*path);
}

bool is_id_token(std::string_view text, std::string_view extra) {
    return !text.empty() && std::ranges::all_of(text, [&](char c) {
        return text::is_ascii_alphanumeric(c) || extra.contains(c);
    });
}

}  // namespace pelko::agent_files
