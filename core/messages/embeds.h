#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

/// An agent places a file in its message with `<agent-embed src="…" title="…"/>`. Tags inside code
/// do not count. Every search is bounded, so that a huge or hostile message costs little.
namespace pelko::messages {

/// Only this much of a message is searched for embeds and file references.
inline constexpr size_t searched_message_bytes = 2 * 1024 * 1024;

struct AgentEmbed {
    std::string src;
    std::optional<std::string> title;
    size_t start = 0;  ///< Of the "<", in bytes.
    size_t end = 0;    ///< Just after the closing tag, or after the opening one when there is none.
    bool operator==(const AgentEmbed&) const = default;
};

/// In the order of the text; they never overlap.
std::vector<AgentEmbed> find_agent_embeds(std::string_view message);

/// The message without its embeds and the empty lines that they leave behind.
std::string strip_agent_embeds(std::string_view message);

/// A run of three or more backticks or tildes at the start of a line.
struct CodeFence {
    char mark;
    size_t length;
};

std::optional<CodeFence> opens_code_fence(std::string_view line);
bool closes_code_fence(std::string_view line, CodeFence fence);

/// The stretches of a message that lie outside fenced code blocks.
std::vector<std::string_view> prose_stretches(std::string_view message);

/// The first value of that name among a tag's attributes that is not blank, trimmed.
std::optional<std::string> tag_attribute(std::string_view attributes, std::string_view name);

}  // namespace pelko::messages
