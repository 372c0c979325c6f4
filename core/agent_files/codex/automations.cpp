#include "core/agent_files/codex/automations.h"

#include <toml++/toml.h>

#include "base/files.h"
#include "base/text.h"
#include "core/messages/chat_title.h"
#include "core/messages/schedule_words.h"

namespace pelko::codex_files {
namespace {

constexpr size_t summary_limit = 140;

std::string text_of(const toml::table& table, std::string_view key) {
    return table[key].value_or(std::string());
}

std::string first_sentence(std::string_view prompt) {
    const auto line = text::collapse_whitespace(prompt);
    for (size_t at = 0; at + 1 < line.size(); ++at) {
        if ((line[at] == '.' || line[at] == '!' || line[at] == '?') && line[at + 1] == ' ')
            return line.substr(0, at + 1);
    }
    return line;
}

std::string place_of(const toml::table& table) {
    if (const auto thread = text_of(table, "target_thread_id"); !thread.empty())
        return "Thread " + thread;
    if (const auto* cwds = table["cwds"].as_array(); cwds && !cwds->empty()) {
        if (const auto folder = (*cwds)[0].value<std::string>()) return "Project " + *folder;
    }
    const auto* target = table["target"].as_table();
    if (!target) return "Local";
    const auto type = (*target)["type"].value<std::string>();
    if (!type) return "Target";
    return text::capitalized(*type);
}

std::optional<CodexAutomation> read_automation(const Path& path) {
    auto content = files::read(path);
    if (!content || !text::is_valid_utf8(*content)) return std::nullopt;
    toml::table table;
    try {
        table = toml::parse(*content);
    } catch (const toml::parse_error&) {
        return std::nullopt;
    }
    CodexAutomation automation{.id = text_of(table, "id"),
                               .name = text_of(table, "name"),
                               .path = path.string(),
                               .prompt = text_of(table, "prompt"),
                               .rrule = text_of(table, "rrule"),
                               .target_thread_id = text_of(table, "target_thread_id")};
    if (automation.name.empty()) automation.name = automation.id;
    automation.schedule = messages::rrule_schedule_text(automation.rrule);
    automation.summary =
        messages::shorten_one_line(first_sentence(automation.prompt), summary_limit);
    automation.place = place_of(table);
    automation.active = text::equals_ignoring_ascii_case(text_of(table, "status"), "active");
    return automation;
}

}  // namespace

std::vector<Path> codex_automation_files(const Path& codex_home) {
    std::vector<Path> found;
    for (const auto& entry : files::entries(codex_home / "automations")) {
        const auto file = entry.path / "automation.toml";
        if (files::is_file(file)) found.push_back(file);
    }
    std::ranges::sort(found);
    return found;
}

std::vector<CodexAutomation> read_codex_automations(const std::vector<Path>& files) {
    std::vector<CodexAutomation> automations;
    for (const auto& path : files) {
        if (auto automation = read_automation(path)) automations.push_back(*std::move(automation));
    }
    return automations;
}

}  // namespace pelko::codex_files
