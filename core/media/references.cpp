/*
 * Turns the mentions in a message into a list of files of known types, each listed once under its
 * resolved path. ReferenceScan takes the mentions one by one: it works out a local path, drops
 * addresses and phrases, looks the path up on disk within a budget, and adds what the mention
 * shows to the candidate's flags. One map leads from a spelling to its candidate and saves
 * repeated looks; another leads from a resolved path and prevents duplicates. Order matters, since
 * the first mention to reach a file sets its match texts.
 */
#include "core/media/references.h"

#include <algorithm>
#include <array>
#include <unordered_map>

#include "base/files.h"
#include "base/text.h"
#include "base/url.h"
#include "base/utility.h"
#include "core/media/mentions.h"
#include "core/media/secret_names.h"

namespace pelko::media {
namespace {

using View = std::string_view;

constexpr View file_scheme = "file://";

class LookupBudget {
public:
    /// Counts one look at the disk, unless none is left for that kind of mention.
    bool take(Markup markup) {
        // Embeds answer only to their own 256. Another kind must leave free what the remaining
        // ones have not yet used of their shares: with nothing else used, prose stops at 2048 -
        // 256 - 256 = 1536 looks.
        if (markup == Markup::Embed ? used(markup) == share : total_ + kept_from(markup) >= limit) {
            return false;
        }
        ++used(markup);
        ++total_;
        return true;
    }

private:
    static constexpr size_t limit = 2048;
    /// The most that embeds get, which come first, and the least that each other kind does.
    static constexpr size_t share = 256;

    // The enum's value is the index, so the array needs a slot for each kind of markup.
    size_t& used(Markup markup) { return used_[std::to_underlying(markup)]; }

    size_t kept_from(Markup asking) {
        size_t kept = 0;
        for (const Markup other : {Markup::Link, Markup::Code, Markup::Prose}) {
            // The min keeps the unsigned subtraction from wrapping once a kind has used more than
            // its share.
            if (other != asking) kept += share - std::min(used(other), share);
        }
        return kept;
    }

    std::array<size_t, 4> used_{};
    size_t total_ = 0;
};

/// The path without a query, a fragment, or a line and column such as ":12:3".
View strip_location_suffix(View target) {
    const View whole = target.substr(0, target.find_first_of("?#"));
    View path = whole;
    // Peels off two numbers at most and stops once the name has a known type: "page.html:12:3"
    // becomes "page.html:12", then "page.html". If no known type appears, the colons and digits
    // stay, as they may belong to the name.
    for (int numbers = 0; !format_of_name(path); ++numbers) {
        const auto halves = text::split_last(path, ":");
        const bool ends_in_number = halves && !halves->after.empty() &&
                                    std::ranges::all_of(halves->after, text::is_ascii_digit);
        if (numbers == 2 || !ends_in_number) return whole;
        path = halves->before;
    }
    return path;
}

// A colon alone makes no address, so "notes:page.html" still passes for a path.
bool is_address(View target) {
    const auto scheme = text::split_first(target, ":");
    return scheme &&
           (target.contains("://") || is_one_of(text::ascii_lower(scheme->before),
                                                {"tel", "sms", "data", "mailto", "javascript"}));
}

/// Where a path of that kind leads. A link must not pass one kind of file off as another.
std::optional<Path> resolve_on_disk(const Path& written, FileKind kind) {
    if (auto real = paths::real_path(written)) {
        return kind_of_name(real->native()) == kind ? real : std::nullopt;
    }
    // A link that cannot be resolved, such as one whose target is gone, is judged by the target
    // that it spells. A path that is merely missing goes on to kernel_path.
    if (const auto link = files::read_link(written)) {
        const Path target = paths::normalize_path(written.parent_path() / *link);
        if (is_secret_path(target) || kind_of_name(target.native()) != kind) return std::nullopt;
    }
    return paths::kernel_path(written);
}

// Empty without a folder, for a path outside it, and for the folder itself.
std::optional<std::string> relative_text(const Path& path, const std::optional<Path>& folder) {
    const auto rest = folder ? paths::strip_folder(path, *folder) : std::nullopt;
    return rest ? text::non_empty(text::lossy_utf8(rest->native())) : std::nullopt;
}

class ReferenceScan {
public:
    ReferenceScan(View working_folder, const std::optional<Path>& home) : home_(home) {
        // The three folder fields then stay empty, so a relative target cannot be placed, while a
        // full path still can.
        if (working_folder.empty()) return;
        folder_ = working_folder;
        normal_folder_ = paths::normalize_path(working_folder);
        real_folder_ = paths::real_path(working_folder);
    }

    void add(const Mention& mention) {
        const bool is_link = mention.markup == Markup::Link || mention.markup == Markup::Embed;
        const auto target = local_target(mention, is_link);
        const auto kind = target ? kind_of_name(*target) : std::nullopt;
        // An embed of anything but a page is dropped here, before it can spend a look at the disk.
        if (!kind || (mention.markup == Markup::Embed && kind != FileKind::Html)) return;

        ReferenceCandidate* candidate = find(mention, *target, *kind);
        if (!candidate) return;
        const bool is_file_url = mention.target.starts_with(file_scheme);
        const bool is_whole = target->starts_with('/') || target->starts_with("~/");
        // The flags gather over the mentions of a file, so one link among many plain names is
        // enough. Use the pointer only within this call: the next new candidate may move the
        // vector's contents.
        candidate->is_link |= is_link;
        candidate->is_file_url |= is_file_url;
        candidate->is_embed |= mention.markup == Markup::Embed;
        candidate->is_explicit |= is_whole && (is_link || is_file_url);
    }

    // Works only on an expiring scan, because it moves the list out and leaves the maps with
    // indexes into nothing.
    std::vector<ReferenceCandidate> finish() && { return std::move(candidates_); }

private:
    using Place = std::optional<size_t>;

    /// The path that the mention spells, which may still be relative or begin with "~/".
    static std::optional<std::string> local_target(const Mention& mention, bool is_link) {
        if (!is_link && !mention.target.contains('.')) return std::nullopt;
        // File addresses must be handled first, since is_address would drop them for their "://".
        if (mention.target.starts_with(file_scheme)) return media_file_url_path(mention.target);
        if (is_address(mention.target)) return std::nullopt;

        const View spelled = strip_location_suffix(mention.target);
        // Decoding follows the cut, so an encoded "?" or "#" stays part of the name. Outside links
        // a "%" is taken as written.
        auto target = is_link ? percent_decode_path(spelled) : std::string(spelled);
        const bool begins_like_path = target.starts_with('/') || target.starts_with("~/") ||
                                      target.starts_with("./") || target.starts_with("../");
        // "git add a.txt" in a code span is no file name.
        const bool is_phrase = !is_link && !begins_like_path && text::words(target).size() > 1;
        // A NUL byte ends a path in system calls, so the disk would be asked about a shorter name
        // than the one judged here.
        if (is_phrase || target.contains('\0')) return std::nullopt;
        return target;
    }

    std::optional<Path> absolute(View target) const {
        if (target.starts_with('/')) return target;
        const auto in_home = text::strip_prefix(target, "~/");
        const auto& base = in_home ? home_ : folder_;
        if (!base) return std::nullopt;
        return *base / in_home.value_or(target);
    }

    /// The candidate that the target leads to, made at its first mention.
    ReferenceCandidate* find(const Mention& mention, const std::string& target, FileKind kind) {
        auto known = by_target_.find(target);
        if (known == by_target_.end()) {
            // A refused target is not remembered, so a later mention with other markup may still
            // get a look. One that was looked up is stored even if it led nowhere, and repeats
            // cost nothing.
            if (!can_place(target) || !budget_.take(mention.markup)) return nullptr;
            known = by_target_.emplace(target, look_up(mention, *absolute(target), kind)).first;
        }
        return known->second ? &candidates_[*known->second] : nullptr;
    }

    // Must say yes only where absolute gives a path, because find dereferences that result
    // untested.
    bool can_place(View target) const {
        return target.starts_with('/') || (target.starts_with("~/") ? home_ : folder_).has_value();
    }

    Place look_up(const Mention& mention, const Path& written, FileKind kind) {
        const auto path = resolve_on_disk(written, kind);
        const auto format = path ? format_of_name(path->native()) : std::nullopt;
        if (!format) return std::nullopt;

        // The index is the one that a new candidate is about to get. For a known path emplace
        // changes nothing, so "a.html" and "./a.html" share one candidate.
        const auto [place, is_new] = by_path_.emplace(path->native(), candidates_.size());
        if (is_new) {
            candidates_.push_back({.path = *path,
                                   .written_path = written,
                                   .format = *format,
                                   .match_text = std::string(mention.label)});
            set_display_path(candidates_.back(), mention);
        }
        return place->second;
    }

    // Tries the working folder as written, then with its links resolved. If /w links to /data/w, a
    // mention of /data/w/a.html gets the target "a.html" and the full path in match_abs. Outside
    // both, the mention's own target is kept, except that an embedded file address is rebuilt from
    // the written path.
    void set_display_path(ReferenceCandidate& candidate, const Mention& mention) const {
        const Path written = paths::normalize_path(candidate.written_path);
        if (auto relative = relative_text(written, normal_folder_)) {
            candidate.match_target = *std::move(relative);
        } else if ((relative = relative_text(written, real_folder_)) ||
                   (relative = relative_text(candidate.path, real_folder_))) {
            candidate.match_target = *std::move(relative);
            candidate.match_abs = text::lossy_utf8(written.native());
        } else if (mention.markup == Markup::Embed && mention.target.starts_with(file_scheme)) {
            candidate.match_target =
                std::string(file_scheme) + text::lossy_utf8(candidate.written_path.native());
        } else {
            candidate.match_target = mention.target;
        }
    }

    const std::optional<Path> home_;
    std::optional<Path> folder_;
    std::optional<Path> normal_folder_;
    std::optional<Path> real_folder_;

    LookupBudget budget_;
    std::vector<ReferenceCandidate> candidates_;
    // An empty Place records a target that was looked up and led to no candidate.
    std::unordered_map<std::string, Place> by_target_;
    std::unordered_map<std::string, size_t> by_path_;
};

}  // namespace

std::vector<ReferenceCandidate> extract_file_references(View message, View working_folder,
                                                        const std::optional<Path>& home) {
    ReferenceScan scan(working_folder, home);
    for_each_mention(message, [&](const Mention& mention) { scan.add(mention); });
    return std::move(scan).finish();
}

}  // namespace pelko::media
