/*
 * Keeps one entry per phone: the chat it has open and the moment that entry lapses. Lookups skip
 * lapsed entries but leave them in the table, so an entry goes only when its phone is forgotten or
 * missing from the set to keep. Nothing here locks, so callers must take turns.
 */
#pragma once

#include <string>
#include <string_view>

#include "base/time.h"
#include "core/store/ids.h"

namespace pelko::bridge {

/// The chat that each phone has open. A watch that is not renewed lapses.
class WatchedThreads {
public:
    void watch(std::string phone, std::string chat_id, Instant now) {
        watches_[std::move(phone)] = {std::move(chat_id), now + lifetime};
    }

    void forget(std::string_view phone) { erase_id(watches_, phone); }

    void keep_only(const IdSet& phones) {
        std::erase_if(watches_, [&](const auto& entry) { return !phones.contains(entry.first); });
    }

    IdSet watchers(std::string_view chat_id, Instant now) const {
        IdSet phones;
        for (const auto& [phone, watch] : watches_) {
            // The end is exclusive: a watch set at 0 s counts at 299 s, but not at 300 s.
            if (watch.chat_id == chat_id && now < watch.lapses_at) phones.insert(phone);
        }
        return phones;
    }

private:
    static constexpr Duration lifetime = 300s;

    struct Watch {
        std::string chat_id;
        Instant lapses_at;
    };

    ById<Watch> watches_;
};

}  // namespace pelko::bridge
