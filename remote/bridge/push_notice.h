#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/records/card.h"
#include "core/records/session.h"

namespace pelko::bridge {

/// What a phone shows while its application is not running. It travels in an envelope's header,
/// sealed with a key that the phone has chosen.
struct PushNotice {
    uint32_t v = 1;
    /// Never the same twice for one phone: it is part of the nonce.
    uint64_t counter = 0;
    int64_t sent_at = 0;
    std::string card_id;
    std::optional<std::string> revision;
    std::string machine_id;
    std::string machine_name;
    std::string kind;
    std::string title;
    std::string body;
    std::optional<std::string> detail;
    bool has_session_action = false;
};

json::Form json_form(json::Tag<PushNotice>);

/// Both leave the counter and the time to the sender.
PushNotice card_notice(const Card& card, std::span<const Session> chats, const Machine& machine);
PushNotice dismiss_notice(std::string card_id, const Machine& machine);

/// Nothing for a key that is not 32 bytes in base64url.
std::optional<std::string> seal_push_notice(std::string_view notice_key, const PushNotice& notice);

/// The lines of a text side by side, cut after `limit` characters.
std::string one_line_preview(std::string_view text, size_t limit);

}  // namespace pelko::bridge
