/*
 * Lists the editor's conversations from its summaries database and answers questions about single
 * ones. A listing runs one query, passes its rows through is_readable and read_row, and adds the
 * archive states from the annotation files once the query is over. find_antigravity_conversation
 * searches such a listing, while antigravity_last_user_input and antigravity_conversation_listed
 * ask the table by id alone, without the listing's filters, and so also reach killed and nested
 * conversations.
 */
#include "core/agent_files/antigravity/conversations.h"

#include "base/json/codec.h"
#include "base/text.h"
#include "base/url.h"
#include "base/utility.h"
#include "core/agent_files/antigravity/annotations.h"
#include "core/agent_files/antigravity/locations.h"

namespace pelko::antigravity_files {
namespace {

// The places of the columns in the SELECT of listing_query. Both must keep the same order, or
// read_row takes its values from the wrong columns.
enum Column {
    Id,
    Title,
    Status,
    StepCount,
    Workspaces,
    ProjectId,
    LastModified,
    LastUserInput,
    Preview,
    NotFullyIdle,
    ParentId,
};

std::optional<sqlite::Database> open_summaries(const Path& gemini_home) {
    return open_antigravity_db(gemini_home / "antigravity/conversation_summaries.db");
}

// The column is put into the text because a bound parameter can stand only for a value, not for a
// name. With "0" in its place the query also works on a table that lacks the column, and
// not_fully_idle reads as false.
std::string listing_query(std::string_view not_idle_column, Nesting nesting) {
    return fmt::format(
        "SELECT conversation_id, title, status, step_count, workspace_uris, project_id, "
        "last_modified_time, last_user_input_time, preview, {}, parent_conversation_id "
        "FROM conversation_summaries WHERE {} AND killed = 0 "
        "ORDER BY last_modified_time DESC LIMIT ?1",
        not_idle_column,
        nesting == Nesting::SubConversations
            ? "parent_conversation_id <> ''"
            : "nesting_depth = 0 AND parent_conversation_id = '' AND agent_name = ''");
}

/// Older editors lack the column. Naming it fails without touching a row.
bool has_not_idle_column(const sqlite::Database& database) {
    return database
        .query("SELECT not_fully_idle FROM conversation_summaries LIMIT 0", {}, [](const auto&) {})
        .has_value();
}

// The text columns must hold valid UTF-8 or null. Any other type is refused here, because read_row
// would quietly turn it into an empty string.
bool is_readable(const sqlite::Row& row) {
    if (row.is_null(Id) || !(row.is_null(StepCount) || row.integer(StepCount))) return false;
    const auto columns = {Id,           Title,         Status,  Workspaces, ProjectId,
                          LastModified, LastUserInput, Preview, ParentId};
    return std::ranges::all_of(columns, [&](Column column) {
        const auto value = row.text(column);
        return value ? text::is_valid_utf8(*value) : row.is_null(column);
    });
}

Conversation read_row(const sqlite::Row& row) {
    const auto text_of = [&](Column column) { return row.text(column).value_or(""); };
    Conversation conversation{
        .id = std::string(text_of(Id)),
        .title = std::string(text_of(Title)),
        .preview = std::string(text_of(Preview)),
        .parent_id = text::non_empty(row.text(ParentId)),
        .last_modified = parse_antigravity_time(text_of(LastModified)),
        .last_user_input = parse_antigravity_time(text_of(LastUserInput)),
        .running =
            is_one_of(text_of(Status), {"CASCADE_RUN_STATUS_BUSY", "CASCADE_RUN_STATUS_RUNNING"}),
        .not_fully_idle = row.integer(NotFullyIdle).value_or(0) != 0,
    };
    // several_folders counts every URI, while folder is the first one that gives a path. Of two
    // URIs where only the second converts, folder is the second's path and several_folders is
    // true. Text that is no JSON list of strings leaves both at their defaults.
    if (const auto uris = json::from_text<std::vector<std::string>>(text_of(Workspaces))) {
        conversation.several_folders = uris->size() > 1;
        for (const auto& uri : *uris) {
            if (!conversation.folder) conversation.folder = file_uri_to_path(uri);
        }
    }
    return conversation;
}

}  // namespace

std::optional<std::vector<Conversation>> read_antigravity_conversations(const Path& gemini_home,
                                                                        int64_t limit,
                                                                        Nesting nesting) {
    const auto database = open_summaries(gemini_home);
    if (!database) return std::nullopt;

    std::vector<Conversation> conversations;
    const auto list = [&](std::string_view not_idle_column) {
        // The limit applies before is_readable, so a row that is left out makes the list shorter
        // and is not made up for.
        return database->query(listing_query(not_idle_column, nesting), {limit},
                               [&](const sqlite::Row& row) {
                                   if (is_readable(row)) conversations.push_back(read_row(row));
                               });
    };
    // The second query is only for a missing column. Rows already gathered show that the column
    // exists and that the query broke off midway; running it again would list them twice.
    const bool is_listed = list("not_fully_idle") ||
                           (conversations.empty() && !has_not_idle_column(*database) && list("0"));
    if (!is_listed) return std::nullopt;

    // Only now, so that the editor is not kept from writing while thousands of files are read.
    for (auto& conversation : conversations) {
        conversation.archive = parse_antigravity_annotations(gemini_home, conversation.id);
    }
    return conversations;
}

std::optional<Conversation> find_antigravity_conversation(const Path& gemini_home,
                                                          std::string_view id, int64_t limit) {
    // Costs as much as a full listing of that limit, annotation files included, wherever the id
    // stands in it.
    auto conversations = read_antigravity_conversations(gemini_home, limit);
    auto* found = conversations ? find_by(*conversations, id, &Conversation::id) : nullptr;
    return found ? std::optional(std::move(*found)) : std::nullopt;
}

std::optional<Timestamp> antigravity_last_user_input(const Path& gemini_home, std::string_view id) {
    const auto database = is_conversation_id(id) ? open_summaries(gemini_home) : std::nullopt;
    if (!database) return std::nullopt;
    // Stays empty when the query fails, when no row has the id, and when the time does not parse;
    // the caller cannot tell these apart.
    std::optional<Timestamp> time;
    (void)database->query(
        "SELECT last_user_input_time FROM conversation_summaries WHERE conversation_id = ?1", {id},
        [&](const sqlite::Row& row) { time = parse_antigravity_time(row.text(0).value_or("")); });
    return time;
}

bool antigravity_conversation_listed(const Path& gemini_home, std::string_view id) {
    const auto database = is_conversation_id(id) ? open_summaries(gemini_home) : std::nullopt;
    if (!database) return false;
    bool is_listed = false;
    (void)database->query("SELECT 1 FROM conversation_summaries WHERE conversation_id = ?1", {id},
                          [&](const sqlite::Row&) { is_listed = true; });
    return is_listed;
}

std::optional<Timestamp> parse_antigravity_time(std::string_view text) {
    constexpr size_t date_length = 10;
    // A text of ten bytes or fewer has no time of day, and refusing it keeps the index below in
    // range. The empty text that stands for a null column ends here too.
    if (text.starts_with("0001-") || text.size() <= date_length) return std::nullopt;
    std::string standard(text);
    if (standard[date_length] != ' ') return parse_rfc3339(standard);

    // "2025-03-04 05:06:07" becomes "2025-03-04T05:06:07", which fails for want of an offset and
    // is read again with "Z", as UTC. Had it ended in "+02:00", the first attempt would succeed
    // and keep that offset.
    standard[date_length] = 'T';
    const auto with_offset = parse_rfc3339(standard);
    return with_offset ? with_offset : parse_rfc3339(standard + "Z");
}

}  // namespace pelko::antigravity_files
