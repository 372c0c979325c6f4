#pragma once

#include <optional>
#include <span>
#include <string>

#include "base/json/value.h"
#include "base/paths.h"
#include "base/time.h"

namespace pelko::test {

/// Fields in protobuf's wire format. A message is its fields one after the other.
std::string proto_field(uint64_t number, uint64_t value);
std::string proto_field(uint64_t number, std::string_view bytes);

/// Payloads of waiting steps.
std::string waiting_step(std::string_view interaction, std::string_view tool = "",
                         std::string_view arguments = "");
std::string permission_step(std::string_view action, std::string_view target);
/// A question's options get the ids "id-" and their text.
std::string question_entry(std::string_view text, std::initializer_list<std::string> options);

struct ConversationRow {
    std::string id;
    std::string title;
    bool running = false;
    Timestamp modified;
    std::optional<Timestamp> last_input;
    std::string workspaces = "[]";
    std::string preview;
    std::string parent;
    bool not_fully_idle = false;
};

/// Writes what the Antigravity editor keeps in a Gemini home.
class EditorFiles {
public:
    explicit EditorFiles(const Path& gemini_home);

    /// Adds the conversation, or replaces its row.
    void put(const ConversationRow& row) const { put_all({&row, 1}); }
    void put_all(std::span<const ConversationRow> rows) const;
    void archive(std::string_view id, Timestamp at) const;
    /// Appends a step to the conversation's transcript, and gives it the next index.
    void add_step(std::string_view id, json::Object step) const;
    void add_turn(std::string_view id, std::string_view request, std::string_view reply) const;
    /// Makes this the only waiting step of the conversation; none for an empty payload.
    void set_waiting_step(std::string_view id, int64_t index, std::string_view payload) const;

    /// Runs SQL on the list of conversations.
    void execute(const std::string& sql) const;
    Path transcript(std::string_view id) const;
    Path steps_database(std::string_view id) const;

private:
    Path folder_;
};

}  // namespace pelko::test
