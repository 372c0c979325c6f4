#pragma once

#include <optional>
#include <string>

#include "base/result.h"
#include "core/records/choices.h"

namespace pelko::agents {

/// What the user picked for a chat. Whatever is unset or blank is left to the agent.
struct Choice {
    std::optional<std::string> model;
    std::optional<Effort> effort;
    std::optional<std::string> permission;
    bool operator==(const Choice&) const = default;
};

/// As agents, and the saved options of a chat, spell it.
std::string effort_word(Effort effort);

/// These refuse what the agent does not offer. Otherwise they fill in the permission mode and the
/// model's usual effort; the agent's own default model stays unset.
Result<Choice> codex_options_check(const AgentOptions& offered, const Choice& choice);
/// `fallback_model` is for a choice without one, and is taken on trust.
Result<Choice> claude_options_check(const AgentOptions& offered, const Choice& choice,
                                    const std::optional<std::string>& fallback_model);

}  // namespace pelko::agents
