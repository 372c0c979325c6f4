/*
 * Reads the archived flag, and the time beside it, from the text file that the editor keeps for a
 * conversation. TextFields is a cursor over that text: next_field stops before a value, which the
 * caller must then enter with enter_message or consume with bare_value, or the value's content
 * would be read as further fields. parse_annotation_text walks the top-level fields this way and
 * lends the same cursor to read_timestamp for the nested message.
 */
#include "core/agent_files/antigravity/annotations.h"

#include "base/files.h"
#include "base/text.h"
#include "core/agent_files/antigravity/locations.h"

namespace pelko::antigravity_files {
namespace {

constexpr std::string_view separators = "\t\n\f\r ,;";
constexpr std::string_view value_ends = "\t\n\f\r #,:;<>[]{}";
constexpr std::string_view openers = "<[{";
constexpr std::string_view closers = ">]}";
constexpr std::string_view quotes = "\"'";

/// Walks protobuf text without a schema, and never fails: it steps over what it cannot make out.
class TextFields {
public:
    explicit TextFields(std::string_view text) : rest_(text) {}

    struct Field {
        std::string_view name;
        bool has_colon = false;
    };

    /// Stops before the field's value. Nothing at the end of the text, or behind `closer`.
    std::optional<Field> next_field(std::optional<char> closer = std::nullopt) {
        for (skip_separators(); !rest_.empty(); skip_separators()) {
            const auto end = std::ranges::find_if_not(
                rest_, [](char c) { return text::is_ascii_alphanumeric(c) || c == '_'; });
            // No name starts here, so one byte is dropped and the search goes on, which is what
            // carries the cursor over stray bytes. Without a closer the comparison is never true,
            // and only the end of the text stops the walk.
            if (end == rest_.begin()) {
                if (take(1).front() == closer) return std::nullopt;
                continue;
            }
            Field field{take(end - rest_.begin())};
            skip_separators();
            field.has_colon = rest_.starts_with(':');
            if (field.has_colon) take(1);
            skip_separators();
            return field;
        }
        return std::nullopt;
    }

    /// Enters the value if it is a message, and gives the byte that closes it.
    std::optional<char> enter_message() {
        // A list in square brackets is not entered. The cursor stays put, so bare_value can still
        // skip it.
        if (!is_at("<{")) return std::nullopt;
        return closers[openers.find(take(1))];
    }

    /// Takes the value. A string or a block is skipped, and gives the empty text.
    std::string_view bare_value() {
        if (is_at(openers)) {
            skip_block();
        } else if (is_at(quotes)) {
            // Adjacent strings form one value in this format, so "a" 'b' is skipped as a whole.
            for (; is_at(quotes); skip_separators()) skip_string();
        } else {
            // May be empty, as before a closing bracket, which is left for next_field to see.
            return take(rest_.find_first_of(value_ends));
        }
        return {};
    }

private:
    bool is_at(std::string_view bytes) const { return !rest_.empty() && bytes.contains(rest_[0]); }

    std::string_view take(size_t count) {
        const auto taken = rest_.substr(0, count);
        rest_.remove_prefix(taken.size());
        return taken;
    }

    void skip_separators() {
        while (is_at(separators) || is_at("#")) take(is_at("#") ? rest_.find('\n') : 1);
    }

    void skip_string() {
        const auto quote = take(1);
        // A backslash takes the next byte along, so an escaped quote is two bytes long and never
        // equals the single quote byte. An unclosed string runs to the end of the text.
        while (!rest_.empty() && take(is_at("\\") ? 2 : 1) != quote) {
        }
    }

    // Must start at an opener: the first pass pushes its closer, and open.back() relies on that. A
    // closer that does not fit is passed over. In {[}]} the first } is not the awaited ], so the
    // block ends at the last }.
    void skip_block() {
        std::string open;  // The closers that are still to come, the next one last.
        do {
            if (is_at(quotes)) {
                skip_string();
            } else if (is_at(openers)) {
                open += closers[openers.find(take(1))];
            } else if (take(1).front() == open.back()) {
                open.pop_back();
            }
        } while (!open.empty() && !rest_.empty());
    }

    std::string_view rest_;
};

std::optional<Timestamp> read_timestamp(TextFields& fields, char closer) {
    std::optional<int64_t> seconds;
    Duration fraction{};
    while (const auto field = fields.next_field(closer)) {
        const auto value = fields.bare_value();
        if (field->name == "seconds") seconds = text::parse_decimal<int64_t>(value);
        if (field->name == "nanos") {
            fraction = Duration(text::parse_decimal<uint32_t>(value).value_or(0));
        }
    }
    // The bounds are strict so that a fraction below one second can still be added without passing
    // the latest Timestamp.
    const bool is_representable = seconds && *seconds > unix_seconds(Timestamp::min()) &&
                                  *seconds < unix_seconds(Timestamp::max());
    if (!is_representable) return std::nullopt;
    return from_unix_seconds(*seconds) + (fraction < 1s ? fraction : 0s);
}

}  // namespace

agent_files::ArchiveState parse_antigravity_annotations(const Path& gemini_home,
                                                        std::string_view id) {
    if (!is_conversation_id(id)) return {};
    const auto bytes =
        files::read(fmt::format("{}/antigravity/annotations/{}.pbtxt", gemini_home, id));
    return bytes ? parse_annotation_text(*bytes) : agent_files::ArchiveState{};
}

agent_files::ArchiveState parse_annotation_text(std::string_view text) {
    agent_files::ArchiveState state;
    TextFields fields(text);
    while (const auto field = fields.next_field()) {
        if (field->name == "archival_status_timestamp") {
            if (const auto closer = fields.enter_message()) {
                state.at = read_timestamp(fields, *closer);
                continue;
            }
        }
        const auto value = fields.bare_value();
        if (field->name != "archived" || !field->has_colon) continue;
        if (value == "1" || value == "true") state.archived = true;
        if (value == "0" || value == "false") state.archived = false;
    }
    // The fields may come in either order, so this is decided at the end: without archived set to
    // true, a time that was read is dropped too.
    return state.archived ? state : agent_files::ArchiveState{};
}

}  // namespace pelko::antigravity_files
