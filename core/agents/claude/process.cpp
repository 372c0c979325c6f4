/*
 * Puts the lines for one Claude Code process on its input channel as JSON texts, and moves the
 * user's notes between the places that tell how far each has got. A note leaves singly, by its
 * uuid, or together with the rest when the process will not take them up. Raising `wake_driver`
 * makes the task that runs the process look at a changed deadline or a closed input.
 */
#include "core/agents/claude/process.h"

#include "base/ids.h"
#include "base/json/value.h"
#include "base/text.h"

namespace pelko::claude {
namespace {

std::string control_request_line(std::string_view id_prefix, json::Object request) {
    return json::to_text(json::Object{{"type", "control_request"},
                                      {"request_id", new_record_id(id_prefix)},
                                      {"request", std::move(request)}});
}

}  // namespace

std::string joined_texts(const sessions::Words& record, const std::vector<UserNote>& notes) {
    std::vector<std::string_view> texts;
    for (const UserNote& note : notes) {
        // The entry may have left the record, in which case its note adds nothing.
        const auto* entry = record.find(note.words);
        if (entry && !text::is_blank(entry->text)) texts.push_back(entry->text);
    }
    return text::join(texts, "\n\n");
}

void ClaudeProcess::write_initialize() const {
    input.send(control_request_line("init", {{"subtype", "initialize"}}));
}

void ClaudeProcess::write_note(const UserNote& note, std::string_view text) const {
    input.send(json::to_text(
        json::Object{{"type", "user"},
                     {"uuid", note.uuid},
                     {"message", json::Object{{"role", "user"}, {"content", text}}}}));
}

void ClaudeProcess::interrupt(QueuedNotes queued_notes) {
    interrupting = true;
    json::Object request{{"subtype", "interrupt"}};
    if (queued_notes == QueuedNotes::Cancel) {
        // Where cancelling is not known to work yet, a plain interrupt goes out now, and
        // `enable_cancelling` sends a second one with `cancel_queued`, if the turn is still being
        // interrupted by then.
        cancel_deferred = !cancel_capable;
        if (cancel_capable) request.set("cancel_queued", true);
    }
    input.send(control_request_line("int", std::move(request)));
}

void ClaudeProcess::enable_cancelling() {
    cancel_capable = true;
    if (cancel_deferred && interrupting && input_open) interrupt(QueuedNotes::Cancel);
}

void ClaudeProcess::expect_pickup(Duration limit) {
    pickup_deadline = steady_now() + limit;
    wake_driver->raise();
}

void ClaudeProcess::close_input() {
    input_open = false;
    input.close();
    wake_driver->raise();
}

std::optional<UserNote> ClaudeProcess::take_note(std::string_view uuid) {
    // `std::exchange` empties `awaited`; a mere move would leave it set, holding a moved-from
    // note.
    if (awaited && awaited->uuid == uuid) return std::exchange(awaited, std::nullopt);
    const auto found = std::ranges::find(queued, uuid, &UserNote::uuid);
    if (found == queued.end()) return std::nullopt;
    auto note = std::move(*found);
    queued.erase(found);
    return note;
}

bool ClaudeProcess::show_denial(std::string_view call_id) {
    // In `denials`, a note's uuid is the id of the refused call.
    const auto found = std::ranges::find(denials, call_id, &UserNote::uuid);
    if (found == denials.end()) return false;
    shown_denials.push_back(std::move(*found));
    denials.erase(found);
    return true;
}

std::vector<UserNote> ClaudeProcess::take_unsent_notes() {
    // Copied before anything is cleared. An awaited note that was picked up is neither returned
    // nor dropped.
    auto notes = unsent_notes();
    if (!awaited_is_picked_up) awaited.reset();
    queued.clear();
    held.clear();
    denials.clear();
    shown_denials.clear();
    return notes;
}

std::vector<UserNote> ClaudeProcess::unsent_notes() const {
    std::vector<UserNote> notes;
    if (awaited && !awaited_is_picked_up) notes.push_back(*awaited);
    std::ranges::copy(queued, std::back_inserter(notes));
    std::ranges::copy(held, std::back_inserter(notes));
    std::ranges::copy(denials, std::back_inserter(notes));
    std::ranges::copy(shown_denials, std::back_inserter(notes));
    return notes;
}

}  // namespace pelko::claude
