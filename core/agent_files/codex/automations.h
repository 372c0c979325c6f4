#pragma once

#include <string>
#include <vector>

#include "base/paths.h"

/// Codex's scheduled work: one "automation.toml" in each folder of "automations" in its home.
namespace pelko::codex_files {

struct CodexAutomation {
    std::string id;
    std::string name;
    std::string schedule;  ///< In words.
    std::string summary;   ///< The first sentence of what it asks.
    std::string place;     ///< Where it runs: "Thread …", "Project …", "Local".
    std::string path;
    std::string prompt;
    std::string rrule;
    std::string target_thread_id;
    bool active = false;
    bool operator==(const CodexAutomation&) const = default;
};

/// The files of the automations in the Codex home, sorted.
std::vector<Path> codex_automation_files(const Path& codex_home);

/// The automations in the order of the files; a file that does not read or parse is left out.
std::vector<CodexAutomation> read_codex_automations(const std::vector<Path>& files);

}  // namespace pelko::codex_files
