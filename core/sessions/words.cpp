/*
 * Holds what the user wrote for agents in a map from entry to settlement. Every way out of the
 * record goes through settle, which removes the entry, so a later call with the same id finds
 * nothing and text cannot be both delivered and given back. hook_done turns the end of a hook into
 * one of those two outcomes, or into a wait for a call's result or for the agent to go on, which
 * take_after_call and taken_up later resolve.
 */
#include "core/sessions/words.h"

#include <algorithm>

#include "base/utility.h"
#include "core/deck/finished_cards.h"

namespace pelko::sessions {
namespace {

/// What words that a hook left unread say when the hook went because its agent ended: that the
/// session ended, where their own reason would blame the agent's listening instead.
std::optional<std::string_view> reason_of_ended_agent(std::string_view reason) {
    // The match is on the whole reason text. Any other reason yields nothing, and give_back then
    // falls back on the entry's own reason.
    if (reason == deck::stopped_waiting_reason) return deck::session_ended_reason;
    if (reason == moved_on_reason) return deck::session_gone_reason;
    return std::nullopt;
}

}  // namespace

Words::Id Words::enter(Entry entry) {
    // Ids only grow, so the map's key order is the order of entry, and the lists built by walking
    // the map inherit it.
    const Id id = next_++;
    ++changes_;
    entries_.emplace(id, std::move(entry));
    return id;
}

const Words::Entry* Words::find(Id id) const {
    const auto found = entries_.find(id);
    return found == entries_.end() ? nullptr : &found->second;
}

bool Words::carry(Id id, std::vector<ConnectionId> connections) {
    const auto found = entries_.find(id);
    if (found == entries_.end()) return false;
    ++changes_;
    found->second.stage = Stage::InHooks;
    found->second.connections = std::move(connections);
    return true;
}

bool Words::move(Id id, Stage stage) {
    const auto found = entries_.find(id);
    if (found == entries_.end()) return false;
    ++changes_;
    found->second.stage = stage;
    found->second.connections.clear();
    return true;
}

const Words::Entry* Words::take_over(Id id, std::string reason, Stage stage) {
    const auto found = entries_.find(id);
    if (found == entries_.end()) return nullptr;
    ++changes_;
    auto& entry = found->second;
    // An empty reason leaves the earlier one in place instead of blanking what a notice would say.
    if (!reason.empty()) entry.reason = std::move(reason);
    entry.stage = stage;
    entry.connections.clear();
    return &entry;
}

bool Words::reword(Id id, std::string text) {
    const auto found = entries_.find(id);
    if (found == entries_.end()) return false;
    ++changes_;
    found->second.text = std::move(text);
    return true;
}

std::optional<Words::Entry> Words::settle(Id id) {
    const auto found = entries_.find(id);
    if (found == entries_.end()) return std::nullopt;
    ++changes_;
    // The entry is moved out before the erase, which destroys the map's copy. Pointers that find
    // or take_over handed out for this id end here.
    auto entry = std::move(found->second);
    entries_.erase(found);
    return entry;
}

bool Words::delivered(Id id) {
    return settle(id).has_value();
}

bool Words::give_back(CoreState& state, Id id, std::optional<std::string_view> reason) {
    // Settling first makes a second call return false without posting another notice. `reason`
    // must not be a view into the entry itself, since the entry has left the map by the time the
    // notice is posted.
    const auto entry = settle(id);
    if (!entry) return false;
    deck::post_undelivered_reply(state, entry->chat_id, reason.value_or(entry->reason), entry->text,
                                 wall_now(), answered_by(entry));
    return true;
}

bool Words::hook_done(CoreState& state, ConnectionId connection, bool read,
                      std::optional<AgentProcess> followed, HookEnd end) {
    bool carried = false;
    std::vector<Id> settled;
    for (auto& [id, entry] : entries_) {
        if (entry.stage != Stage::InHooks || !contains(entry.connections, connection)) continue;
        carried = true;
        // With connections 4 and 7, an unread answer on 4 leaves only 7 and the entry stays. If 7
        // is unread too, the list is empty and the words come back; if 7 is read, they are settled
        // as read.
        std::erase(entry.connections, connection);
        if (read || entry.connections.empty()) settled.push_back(id);
    }
    // Settling erases from the map, so it waits until the loop over the map is done; erasing
    // inside that loop would invalidate its iterator.
    for (const Id id : settled) {
        if (!read) {
            give_back(state, id,
                      end == HookEnd::AgentEnded ? reason_of_ended_agent(entries_.at(id).reason)
                                                 : std::nullopt);
        } else if (waits_for_call(id)) {
            // This case comes before `followed`: the hook has read only the allow, and the words
            // still have to travel with the call's result.
            move(id, Stage::NextStep);
        } else if (followed) {
            move(id, Stage::Written);
            // The lookup cannot miss, because move changes the stage but keeps the entry in the
            // map.
            entries_.at(id).written_to = followed;
        } else {
            delivered(id);
        }
    }
    return carried;
}

bool Words::wait_for_call(Id id, Call call) {
    const auto found = entries_.find(id);
    if (found == entries_.end()) return false;
    // The stage stays as it is; hook_done makes the move to NextStep once the allow has been read.
    ++changes_;
    found->second.after_call = std::move(call);
    return true;
}

std::vector<Words::Id> Words::take_after_call(std::string_view chat_id, const Call& call) {
    std::vector<Id> taken;
    for (auto& [id, entry] : entries_) {
        // An entry without an awaited call compares unequal to every call and is skipped. Tool and
        // command must both match exactly.
        if (entry.chat_id != chat_id || entry.stage != Stage::NextStep || entry.after_call != call)
            continue;
        ++changes_;
        // Once cleared, the entry no longer matches, so a second result of an identical call does
        // not take the same words again.
        entry.after_call.reset();
        taken.push_back(id);
    }
    return taken;
}

bool Words::waits_for_call(Id id) const {
    const auto* entry = find(id);
    return entry && entry->after_call.has_value();
}

bool Words::taken_up(std::string_view chat_id, std::optional<AgentProcess> run) {
    auto written = of_chat(chat_id, Stage::Written);
    // This drops from the list the words that stay waiting, which needs both processes known and
    // different. With run 12, words written to 15 stay, while words written to 12 or to an unknown
    // process are delivered.
    std::erase_if(written, [&](Id id) {
        const auto& to = entries_.at(id).written_to;
        return run && to && *to != *run;
    });
    for (const Id id : written) delivered(id);
    return !written.empty();
}

bool Words::holds_for(std::string_view chat_id, Stage stage) const {
    return std::ranges::any_of(entries_, [&](const auto& entry) {
        return entry.second.chat_id == chat_id && entry.second.stage == stage;
    });
}

bool Words::has_unsettled(std::string_view chat_id) const {
    return std::ranges::any_of(entries_,
                               [&](const auto& entry) { return entry.second.chat_id == chat_id; });
}

std::vector<Words::Id> Words::of_chat(std::string_view chat_id, Stage stage) const {
    std::vector<Id> found;
    for (const auto& [id, entry] : entries_) {
        if (entry.chat_id == chat_id && entry.stage == stage) found.push_back(id);
    }
    return found;
}

bool Words::append(Id id, std::string_view text, std::optional<std::string> follow_up) {
    const auto found = entries_.find(id);
    if (found == entries_.end()) return false;
    ++changes_;
    auto& entry = found->second;
    entry.text += "\n\n";
    entry.text += text;
    if (follow_up) entry.follow_up = std::move(follow_up);
    // Evaluated after the line above, so an id from either side counts as joined. Plain text added
    // to an entry with no follow-up leaves this false.
    entry.follow_up_joined = entry.follow_up.has_value();
    return true;
}

bool Words::fold(Id id, Id other) {
    const auto found = entries_.find(id);
    // Folding an entry into itself is refused, because settling `other` would erase the very entry
    // that `found` points to. Erasing a different map element leaves `found` valid for the lines
    // below.
    if (id == other || found == entries_.end() || !entries_.contains(other)) return false;
    auto folded = *settle(other);
    // Of two follow-ups, the later is the one that its queue may still be sending.
    append(id, folded.text, std::move(folded.follow_up));
    auto& entry = found->second;
    if (!entry.answered) entry.answered = std::move(folded.answered);
    return true;
}

}  // namespace pelko::sessions
