/*
 * Finds the embed tags in a message and cuts them out. The message is narrowed in stages: fenced
 * blocks go first, then inline code, and a small scanner reads the tags in each piece that is
 * left. The stages pass on views into the caller's message rather than copies, which is how a
 * position in a piece becomes a byte position in the whole message. Stripping runs the same search
 * and then joins what lies between the embeds. The fence rules and the attribute parser keep no
 * state and can be called on their own.
 */
#include "core/messages/embeds.h"

#include <algorithm>

#include "base/text.h"

namespace pelko::messages {
namespace {

constexpr size_t npos = std::string_view::npos;
constexpr std::string_view opening_name = "<agent-embed";
constexpr std::string_view closing_name = "</agent-embed";
constexpr std::string_view blank_line = "\n\n";
// Bounds what one unmatched run of backticks can cost, since each such run starts its own forward
// search.
constexpr size_t longest_code_span_bytes = 4096;
constexpr size_t longest_attributes_bytes = 4096;
constexpr size_t longest_closing_tail_bytes = 32;

// Counts the marks that `text` begins with. The search gives npos when there is nothing but marks,
// or nothing at all, and the cap turns that into the full size, or 0.
size_t run_length(std::string_view text, char mark) {
    return std::min(text.find_first_not_of(mark), text.size());
}

/// Takes the beginning off `text`, up to the first of `stops`.
std::string_view take_until(std::string_view& text, std::string_view stops) {
    const auto taken = text.substr(0, text.find_first_of(stops));
    text.remove_prefix(taken.size());
    return taken;
}

void skip_any_of(std::string_view& text, std::string_view bytes) {
    text.remove_prefix(std::min(text.find_first_not_of(bytes), text.size()));
}

/// How far the inline code reaches into `text`, which follows its `ticks` opening backticks.
std::optional<size_t> code_span_length(std::string_view text, size_t ticks) {
    const size_t reach = std::min(text.size(), longest_code_span_bytes);
    // A blank line ends the paragraph and with it the search. A run of another length is stepped
    // over whole, so two backticks inside a span opened by one do not end it.
    for (size_t at = 0; at < reach && !text.substr(at).starts_with(blank_line);) {
        const size_t run = run_length(text.substr(at, reach + 1 - at), '`');
        if (run == ticks) return at + run;
        at += std::max<size_t>(run, 1);
    }
    return std::nullopt;
}

// Cuts prose at its code spans: "a `b` c" gives "a " and " c". Backticks that nothing closes stay
// in the piece as plain text, and the search goes on after them.
std::vector<std::string_view> outside_code_spans(std::string_view prose) {
    std::vector<std::string_view> pieces;
    size_t piece_start = 0;
    for (size_t at = prose.find('`'); at != npos; at = prose.find('`', at)) {
        const size_t opening = at;
        const size_t ticks = run_length(prose.substr(at), '`');
        at += ticks;
        if (const auto length = code_span_length(prose.substr(at), ticks)) {
            pieces.push_back(prose.substr(piece_start, opening - piece_start));
            at += *length;
            piece_start = at;
        }
    }
    pieces.push_back(prose.substr(piece_start));
    return pieces;
}

/// Finds the embeds in one piece of a message that holds no code.
class TagScanner {
public:
    TagScanner(std::string_view piece, size_t offset)
        : piece_(piece), lower_(text::ascii_lower(piece)), offset_(offset) {}

    void collect(std::vector<AgentEmbed>& embeds) {
        while ((at_ = lower_.find(opening_name, at_)) != npos) {
            const size_t start = at_;
            // Moving on before any check keeps a rejected tag from being found again, which would
            // loop forever.
            at_ += opening_name.size();
            const auto attributes = read_attributes();
            if (!attributes) continue;

            const auto written = text::trim_end(*attributes);
            // The slash of "/>" must go before the attributes are parsed, or the unquoted value in
            // src=a.png/ would end in it.
            const auto members = text::trim_end(written, U"/");
            auto src = tag_attribute(members, "src");
            // Such a tag is not reported, so stripping leaves it in the text.
            if (!src) continue;
            if (!written.ends_with('/')) skip_closing_tag();
            embeds.push_back({.src = *std::move(src),
                              .title = tag_attribute(members, "title"),
                              .start = offset_ + start,
                              .end = offset_ + at_});
        }
    }

private:
    std::string_view ahead() const { return std::string_view(lower_).substr(at_); }

    /// Moves past the ">" of the tag whose name was just read, or to where the search goes on.
    std::optional<std::string_view> read_attributes() {
        // The name must end here, so "<agent-embedded" is no match.
        if (ahead().empty() || !std::string_view("\t\n\r />").contains(ahead().front())) {
            return std::nullopt;
        }
        const size_t first = at_;
        const size_t reach = std::min(piece_.size(), first + longest_attributes_bytes);
        // Inside quotes only the matching quote counts, so a ">" in a title does not end the tag.
        for (char quote = 0; at_ < reach; ++at_) {
            const char byte = piece_[at_];
            if (quote) {
                if (byte == quote) quote = 0;
            } else if (byte == '"' || byte == '\'') {
                quote = byte;
            } else if (byte == '>') {
                // The postfix step leaves `at_` behind the bracket, while the length still
                // excludes it.
                return piece_.substr(first, at_++ - first);
            } else if (byte == '<' || ahead().starts_with(blank_line)) {
                break;
            }
        }
        return std::nullopt;
    }

    /// The closing tag must come before the next embed and within the paragraph.
    void skip_closing_tag() {
        auto region = ahead();
        for (const std::string_view limit : {opening_name, blank_line, {"\r\n\r\n"}}) {
            region = region.substr(0, region.find(limit));
        }
        const size_t name = region.find(closing_name);
        if (name == npos) return;
        const size_t tail = name + closing_name.size();
        const size_t bracket = ahead().substr(tail, longest_closing_tail_bytes).find('>');
        // `tail` counts from `at_`, and `bracket` from `tail`. For "</agent-embed>" straight ahead
        // they are 13 and 0, so the scan moves on by 14 bytes.
        if (bracket != npos) at_ += tail + bracket + 1;
    }

    const std::string_view piece_;
    // Lets names be found in any case. Lowering ASCII letters keeps the length, so `at_` fits both
    // strings, and values are taken from `piece_` with their case intact.
    const std::string lower_;
    const size_t offset_;
    size_t at_ = 0;
};

}  // namespace

std::vector<AgentEmbed> find_agent_embeds(std::string_view message) {
    const auto searched = text::first_bytes(message, searched_message_bytes);
    std::vector<AgentEmbed> embeds;
    if (!searched.contains('<')) return embeds;
    for (const auto stretch : prose_stretches(searched)) {
        for (const auto piece : outside_code_spans(stretch)) {
            // Each piece points into `message`, so subtracting the pointers gives its offset
            // there. A copy made at an earlier stage would break this.
            TagScanner(piece, size_t(piece.data() - message.data())).collect(embeds);
        }
    }
    return embeds;
}

std::string strip_agent_embeds(std::string_view message) {
    const auto embeds = find_agent_embeds(message);
    if (embeds.empty()) return std::string(message);

    std::string stripped;
    size_t at = 0;
    for (const auto& embed : embeds) {
        stripped += message.substr(at, embed.start - at);
        auto rest = message.substr(embed.end);
        if (stripped.empty() || stripped.ends_with('\n')) {
            // An embed that began a line takes the line break after it along. With a blank line
            // already before it, further breaks go too: "A\n\n", the embed and "\n\nB" become
            // "A\n\nB".
            rest.remove_prefix(rest.starts_with("\r\n") ? 2 : rest.starts_with('\n') ? 1 : 0);
            if (stripped.ends_with(blank_line)) skip_any_of(rest, "\n");
        }
        // `rest` is a suffix of the message, so its size gives the position. Only line breaks were
        // skipped, so `at` cannot pass the start of the next embed.
        at = message.size() - rest.size();
    }
    return std::string(text::trim(stripped.append(message.substr(at)), U"\r\n"));
}

std::optional<CodeFence> opens_code_fence(std::string_view line) {
    line = text::trim_start(line);
    if (!line.starts_with("```") && !line.starts_with("~~~")) return std::nullopt;
    return CodeFence{.mark = line.front(), .length = run_length(line, line.front())};
}

bool closes_code_fence(std::string_view line, CodeFence fence) {
    line = text::trim(line);
    // The size check also keeps an empty line from closing the fence, since its run of 0 equals
    // its size of 0. A fence of four backticks is not closed by three.
    return line.size() >= fence.length && run_length(line, fence.mark) == line.size();
}

std::vector<std::string_view> prose_stretches(std::string_view message) {
    std::vector<std::string_view> stretches;
    std::optional<CodeFence> fence;
    size_t stretch_start = 0;
    for (size_t at = 0; at < message.size();) {
        // The last line may lack a break: npos is then capped to the last byte, and `next` becomes
        // the size.
        const size_t next = std::min(message.find('\n', at), message.size() - 1) + 1;
        const auto line = message.substr(at, next - at);
        if (!fence) {
            fence = opens_code_fence(line);
            if (fence) stretches.push_back(message.substr(stretch_start, at - stretch_start));
        } else if (closes_code_fence(line, *fence)) {
            fence.reset();
            stretch_start = next;
        }
        at = next;
    }
    // A fence that is still open hides everything to the end of the message.
    if (!fence) stretches.push_back(message.substr(stretch_start));
    return stretches;
}

std::optional<std::string> tag_attribute(std::string_view attributes, std::string_view name) {
    constexpr std::string_view blanks = "\t\n\f\r ";
    // Each round takes off a name, an "=" or both, so the loop ends even on malformed input.
    while (!attributes.empty()) {
        skip_any_of(attributes, "\t\n\f\r /");
        const auto found_name = take_until(attributes, "\t\n\f\r /=");
        skip_any_of(attributes, blanks);
        if (!attributes.starts_with('=')) continue;
        attributes.remove_prefix(1);
        skip_any_of(attributes, blanks);

        const bool is_quoted = attributes.starts_with('"') || attributes.starts_with('\'');
        // An unquoted value runs to the next blank and may hold slashes, as in src=a/b.png.
        const auto value_end = is_quoted ? attributes.substr(0, 1) : blanks;
        if (is_quoted) attributes.remove_prefix(1);
        auto value = text::non_blank(take_until(attributes, value_end));
        if (value && text::equals_ignoring_ascii_case(found_name, name)) return value;
        if (!attributes.empty()) attributes.remove_prefix(1);
    }
    return std::nullopt;
}

}  // namespace pelko::messages
