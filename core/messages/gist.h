#pragma once

#include <optional>
#include <string>
#include <string_view>

/// What a card says about an agent's message when no helper model has read it.
namespace pelko::messages {

inline constexpr std::string_view no_message_headline = "It finished without a message.";

struct MessageGist {
    std::string headline;               ///< Never empty.
    std::optional<std::string> detail;  ///< Never empty when present.
    bool operator==(const MessageGist&) const = default;
};

/// The closing question, or else the first sentence without an opening such as "Done!", and the
/// rest of the message, still in Markdown.
MessageGist message_gist(std::string_view message);

/// A shorter form in plain text: the headline and at most a few sentences.
MessageGist finished_turn_summary(std::string_view message);

/// The reply to offer for a question that can be answered with a plain yes.
std::optional<std::string> yes_go_ahead_reply(std::string_view question);

}  // namespace pelko::messages
