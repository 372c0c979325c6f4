/*
 * Finds directive lines in a message and puts nothing, a link or a refusal in their place.
 * `replace_directives` does the rewriting for both stripping and expanding, which differ in the
 * parts they search and in the callback they pass. When expanding, a directive must yield a path,
 * the path must be that of a page of the given thread, and the page must really lie where the path
 * says. Only then is it registered in the index, which also keeps the finished preview for the
 * next time.
 */
#include "core/media/visualizations.h"

#include <algorithm>

#include "base/json/value.h"
#include "base/text.h"
#include "base/utility.h"
#include "core/messages/embeds.h"

namespace pelko::media {
namespace {

using View = std::string_view;

constexpr View marker = "\uE200visualize\uE202";
constexpr View directive_end = "\uE201";
constexpr size_t payload_limit_bytes = 4096;
constexpr size_t directive_limit = 4;

/// The message with what `replace` makes of each trimmed directive in the `searched` parts of it.
/// A directive's line break stays.
std::string replace_directives(View message, const std::vector<View>& searched, auto replace) {
    // The stretches must be views into `message` itself, in ascending order and without overlap:
    // offsets come from pointer differences, and `copied` only moves forward.
    std::string output;
    size_t copied = 0;
    for (const View stretch : searched) {
        for (const View line : text::split(stretch, "\n")) {
            if (!text::trim_start(line).starts_with(marker)) continue;
            const size_t start = line.data() - message.data();
            // For "ab\n", a directive and "\ncd", `start` is 3: "ab\n" is copied, then the
            // replacement. `copied` moves to the end of the line, so "\ncd" follows later. Spaces
            // around the directive go with it.
            output.append(message, copied, start - copied).append(replace(text::trim(line)));
            copied = start + line.size();
        }
    }
    return output.append(message, copied);
}

std::optional<std::string> path_named_by(View directive) {
    // Expects a trimmed directive that begins with the marker, as `replace_directives` hands it
    // over. One without the end mark, or with text after it, names no path.
    const auto payload = text::strip_suffix(directive.substr(marker.size()), directive_end);
    if (!payload || payload->size() > payload_limit_bytes) return std::nullopt;
    const auto parsed = json::parse(*payload);
    return parsed ? text::non_empty((*parsed)["path"].as_string()) : std::nullopt;
}

bool is_uuid(View id) {
    constexpr View shape = "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx";
    // Ranges of different lengths are never equal, so the shape also fixes the length at 36.
    return std::ranges::equal(id, shape, [](char c, char wanted) {
        return wanted == '-' ? c == '-' : text::is_ascii_hex_digit(c);
    });
}

bool is_date(View year, View month, View day) {
    const auto number = [](View digits) {
        return text::parse_decimal<unsigned>(digits).value_or(0);
    };
    const auto year_number = text::parse_decimal<int>(year);
    // The sizes refuse "2024/5/1", which would otherwise parse. A month or day that is no number
    // becomes 0, which no calendar date has, and `ok()` also refuses 2023/02/29.
    return year.size() == 4 && month.size() == 2 && day.size() == 2 && year_number &&
           (std::chrono::year(*year_number) / number(month) / number(day)).ok();
}

bool is_page_name(View name) {
    constexpr size_t name_limit_bytes = 255;
    const auto is_safe = [](char c) {
        return text::is_ascii_alphanumeric(c) || View("._-").contains(c);
    };
    // The name goes into a Markdown link, and these characters include no bracket, parenthesis or
    // space that could break it.
    return name.size() <= name_limit_bytes && name.ends_with(".html") && !name.starts_with('.') &&
           std::ranges::all_of(name, is_safe);
}

/// Codex writes "visualizations/<year>/<month>/<day>/<thread>/<name>.html".
bool is_page_of(const CodexThread& thread, View path) {
    // The trailing slash makes `rest` begin at the year. A path outside the folder leaves an empty
    // text, which cannot give five parts.
    const auto rest = text::strip_prefix(path, (thread.codex_home / "visualizations/").native());
    const auto parts = text::split(rest.value_or(""), "/");
    // Every part is held to a strict form, so ".." has no place in the path.
    return parts.size() == 5 && is_date(parts[0], parts[1], parts[2]) && is_uuid(thread.id) &&
           parts[3] == thread.id && is_page_name(parts[4]);
}

/// The page's real path, if it lies in the user's home and no link below that leads to it.
std::optional<Path> unlinked_path(const std::optional<Path>& home, const Path& path) {
    if (!home) return std::nullopt;
    const auto rest = paths::strip_folder(path, *home);
    const auto real_home = paths::real_path(*home);
    const auto real = paths::real_path(path);
    if (!rest || !real_home || !real) return std::nullopt;
    // The home folder itself may be a link. If /home/u leads to /data/u, then /home/u/a.html must
    // resolve to /data/u/a.html; a link further down gives another path and is refused.
    return paths::same_components(*real, *real_home / *rest) ? real : std::nullopt;
}

std::optional<FileRef> register_preview(MediaIndex& index, const Path& path) {
    const auto key = "preview " + path.native();
    const Access access{.kind = FileKind::Html, .from_agent = true, .pinned = path};
    if (const auto kept = index.find_listing(key)) {
        // The page is unchanged, but its entry may have been made again since without the pin that
        // lets it be served.
        index.register_file(path, access);
        // A listing under this key holds exactly one preview, as it is stored below.
        return kept->front();
    }

    // Taken before the page is opened: if the page changes in between, the listing keeps the older
    // stamp and does not vouch for the newer content.
    auto stamp = file_stamp(path);
    const auto opened = open_media_file(index.roots(), access, path, index.salt());
    if (!opened) return std::nullopt;

    // Follows the successful opening, so that a page that cannot be opened gets no entry from
    // here.
    const auto id = index.register_file(path, access);
    const FileRef preview{.id = id,
                          .kind = FileKind::Html,
                          .name = opened->name,
                          .mime = opened->mime,
                          .size = opened->size,
                          .version = opened->version,
                          .deliverable = true,
                          .match_text = "Open " + opened->name,
                          .match_target = fmt::format("pelko-preview/{}/{}", id, opened->name),
                          .path_tag = opened->key};
    index.keep_listing(key, {{preview}, {std::move(stamp)}});
    return preview;
}

std::optional<FileRef> preview_for(MediaIndex& index, const CodexThread& thread, View directive) {
    const auto named = path_named_by(directive);
    // Both tests look at text alone, so a directive that names something else is turned down
    // before the disk is asked.
    if (!named || !is_page_of(thread, *named)) return std::nullopt;
    const auto path = unlinked_path(index.roots().user_home, *named);
    return path ? register_preview(index, *path) : std::nullopt;
}

}  // namespace

bool has_visualize_marker(View message) {
    return message.contains(marker);
}

std::string strip_visualize_lines(View message) {
    if (!has_visualize_marker(message)) return std::string(message);
    // Searches the whole message, code blocks included, whereas expanding leaves those as they
    // are.
    return replace_directives(message, {message}, [](View) { return ""; });
}

ExpandedMessage expand_visualizations(MediaIndex& index, View message,
                                      const std::optional<CodexThread>& thread) {
    ExpandedMessage expanded;
    size_t tried = 0;
    const auto link_for = [&](View directive) -> std::string {
        // Failed directives use up the limit too. The fifth is refused without being parsed, which
        // bounds the disk work that one message can cause.
        const auto preview = thread && tried++ < directive_limit
                                 ? preview_for(index, *thread, directive)
                                 : std::nullopt;
        if (!preview) return "Preview unavailable";
        // A page named twice gets two links but one entry in the list.
        if (!contains(expanded.previews, preview->id, &FileRef::id)) {
            expanded.previews.push_back(*preview);
        }
        // With the line's own break, these two leave an empty line on each side, so that the link
        // stands as its own paragraph.
        return fmt::format("\n[{}]({})\n", *preview->match_text, *preview->match_target);
    };
    expanded.text = replace_directives(message, messages::prose_stretches(message), link_for);
    return expanded;
}

}  // namespace pelko::media
