/*
 * Turns the text of an agent's message into the file records shown with it. Both entry points
 * build a Lister, which extracts its candidates on construction, and lead them through a cheap
 * step, admit, and a costly one, add. For a thread item the two steps alternate in the order of
 * mention, and the result is kept in the index together with the stamps that admit collected. For
 * a card, admission is finished first, so that the candidates can be sorted before their content
 * is read. Taking the result with finish empties the Lister, so it comes last.
 */
#include "core/media/listing.h"

#include <algorithm>

#include "base/hash.h"
#include "base/log.h"
#include "core/media/references.h"

namespace pelko::media {
namespace {

/// How much text one message may have read in vain before no more is looked at.
constexpr std::uint64_t sniff_budget_bytes = 16 << 20;
/// A file may have been written just before the turn was seen to begin.
constexpr auto freshness_slack = 5s;

/// A reference that the policy allows. A file that is gone has no status.
struct Admitted {
    // Points into the Lister's candidates_, so an Admitted must not outlive its Lister.
    const ReferenceCandidate* candidate;
    std::optional<files::Status> status;
};

/// What a listing is called in the log, and what it spends its budget on.
struct Purpose {
    std::string_view name;
    std::string_view texts;
};

class Lister {
public:
    Lister(MediaIndex& index, const MessageOrigin& origin, std::string_view message,
           Purpose purpose)
        : index_(index),
          origin_(origin),
          purpose_(purpose),
          candidates_(extract_file_references(strip_visualize_lines(message), origin.working_folder,
                                              home_of(index.roots()))) {}

    const std::vector<ReferenceCandidate>& candidates() const { return candidates_; }
    size_t size() const { return listing_.files.size(); }
    Listing finish() && { return std::move(listing_); }

    /// The cheap half: the policy and the file's status.
    std::optional<Admitted> admit(const ReferenceCandidate& candidate) {
        if (!is_allowed(candidate, access_for(candidate))) return std::nullopt;
        // Recorded before the outcome is known, so a listing that is kept also has the stamps of
        // files that were gone, empty or too large.
        listing_.stamps.push_back(file_stamp(candidate.path));
        const auto status = files::status(candidate.path);
        if (!status)
            return is_missed(candidate) ? std::optional(Admitted{&candidate}) : std::nullopt;
        const bool fits = status->kind == files::Kind::File && status->size > 0 &&
                          status->size <= size_limit(candidate.format.kind);
        return fits ? std::optional(Admitted{&candidate, *status}) : std::nullopt;
    }

    /// The costly half: the file's content and its measures.
    void add(const Admitted& admitted) {
        const ReferenceCandidate& candidate = *admitted.candidate;
        // Textual files are read whole by check_content, so only they count against the budget. A
        // file that is gone costs no reading and can still be listed after the budget is spent.
        const bool is_read = admitted.status && is_textual(candidate.format.kind);
        if (is_read && is_over_budget()) return;

        FileRef file = describe(candidate);
        if (!admitted.status) {
            file.gone = true;
        } else if (!register_file(candidate, file)) {
            // Only failures are charged: a file that succeeds takes one of the limited places,
            // which bounds the reading by itself.
            if (is_read) wasted_bytes_ += admitted.status->size;
            return;
        }
        listing_.files.push_back(std::move(file));
    }

private:
    static std::optional<Path> home_of(const MediaRoots& roots) {
        if (roots.user_home || roots.home_folders.empty()) return roots.user_home;
        return roots.home_folders.front();
    }

    Access access_for(const ReferenceCandidate& candidate) const {
        // An explicit reference is judged as the agent's own and may lie in a workspace; other
        // references outside the working folder must lie in a common place.
        return {.kind = candidate.format.kind,
                .working_folder = origin_.working_folder,
                .from_agent = candidate.is_explicit};
    }

    bool is_allowed(const ReferenceCandidate& candidate, const Access& access) const {
        return media_path_allowed(index_.roots(), access, candidate.written_path, candidate.path);
    }

    /// Whether the message plainly meant a file that is not there. A link such as "/docs/a.png"
    /// may as well be meant for a web site.
    bool is_missed(const ReferenceCandidate& candidate) const {
        if (candidate.format.kind == FileKind::Text)
            return candidate.is_link && candidate.is_file_url;
        if (candidate.is_file_url || candidate.is_embed) return true;
        // The link is judged once more without the agent's wider rights, so a missing target
        // counts as meant only where a mere mention would be allowed too.
        Access merely_mentioned = access_for(candidate);
        merely_mentioned.from_agent = false;
        return candidate.is_link && is_allowed(candidate, merely_mentioned);
    }

    bool is_over_budget() {
        // Tested before a file is read, so the last one may overshoot: with 15 MiB spent, one more
        // file of 2 MiB is still read, and if it fails the next textual one is skipped. The
        // warning appears once per Lister.
        if (wasted_bytes_ < sniff_budget_bytes) return false;
        if (!std::exchange(has_warned_, true)) {
            log_line(
                "pelko-core: {0} listing {1} sniff byte budget ({2} B) reached; skipping remaining "
                "{1} candidates",
                purpose_.name, purpose_.texts, sniff_budget_bytes);
        }
        return true;
    }

    /// All that can be said without the file.
    FileRef describe(const ReferenceCandidate& candidate) const {
        const auto [kind, mime] = candidate.format;
        return {.kind = kind,
                .name = media_file_name(candidate.path),
                .mime = std::string(mime),
                .deliverable = kind == FileKind::Text ? std::nullopt : std::optional(true),
                .match_text = candidate.match_text,
                .match_target = candidate.match_target,
                .match_abs = candidate.match_abs,
                .path_tag = media_path_key(index_.salt(), candidate.path)};
    }

    // Fills in the rest of the record. Each TRY returns early on failure, so the index hands out
    // an id only after the content was checked.
    Result<void> register_file(const ReferenceCandidate& candidate, FileRef& file) {
        const auto opened = TRY(open_regular_file(candidate.path));
        file.mime = TRY(check_content(opened, candidate.path, file.kind));
        file.id = index_.register_file(candidate.path, access_for(candidate), file.mime);
        file.size = opened.status.size;
        file.version = media_version_tag(opened.status);

        const auto measures = index_.measures(candidate.path, opened, file.kind, origin_.tool_path);
        file.width = measures.width;
        file.height = measures.height;
        file.duration_sec = measures.duration_sec;
        file.pages = measures.pages;
        return {};
    }

    MediaIndex& index_;
    const MessageOrigin& origin_;
    const Purpose purpose_;
    const std::vector<ReferenceCandidate> candidates_;
    Listing listing_;
    std::uint64_t wasted_bytes_ = 0;
    bool has_warned_ = false;
};

std::vector<FileRef> files_named_in(MediaIndex& index, const MessageOrigin& origin,
                                    std::string_view message) {
    // The digest has a fixed length of 64 digits, so the folder can follow it without a separator.
    const auto key = sha256_hex(message) + origin.working_folder;
    if (auto kept = index.find_listing(key)) return *std::move(kept);

    Lister lister(index, origin, message, {"thread", "HTML/text"});
    for (const auto& candidate : lister.candidates()) {
        if (lister.size() == item_file_limit) break;
        if (const auto admitted = lister.admit(candidate)) lister.add(*admitted);
    }
    auto listing = std::move(lister).finish();
    // Has to happen before the files are moved out of the listing below.
    index.keep_listing(key, listing);
    return std::move(listing.files);
}

std::vector<FileRef> joined(std::vector<FileRef> previews, std::vector<FileRef> named,
                            size_t limit) {
    std::ranges::move(named, std::back_inserter(previews));
    // The limit cuts from the end, so previews win: 14 previews and 5 named files under a limit of
    // 16 leave 2 named files. The minimum keeps resize from padding a short list with blank
    // records.
    previews.resize(std::min(previews.size(), limit));
    return previews;
}

}  // namespace

void attach_item_files(MediaIndex& index, const MessageOrigin& origin, ThreadItem& item) {
    auto files = files_named_in(index, origin, item.text);
    if (has_visualize_marker(item.text)) {
        auto expanded = expand_visualizations(index, item.text, origin.codex_thread);
        item.text = std::move(expanded.text);
        files = joined(std::move(expanded.previews), std::move(files), item_file_limit);
    }
    item.files = files.empty() ? std::nullopt : std::optional(std::move(files));
}

std::vector<FileRef> card_media_items(MediaIndex& index, const MessageOrigin& origin,
                                      std::string_view message, std::optional<Timestamp> since) {
    Lister lister(index, origin, message, {"card", "HTML"});
    std::vector<Admitted> admitted;
    for (const auto& candidate : lister.candidates()) {
        if (candidate.format.kind == FileKind::Text) continue;
        if (const auto file = lister.admit(candidate)) admitted.push_back(*file);
    }

    // False sorts before true, so files that are there and recent lead. With a turn begun at
    // 12:00:00, a file changed at 11:59:56 is recent and one changed at 11:59:54 is old. Without
    // `since` all count as old and the links alone decide; files that are gone have equal keys and
    // keep their order of mention.
    std::ranges::stable_sort(admitted, {}, [&](const Admitted& file) {
        const bool is_gone = !file.status;
        const bool is_old = is_gone || !since || file.status->modified < *since - freshness_slack;
        return std::tuple(is_gone, is_old, is_gone || !file.candidate->is_link);
    });
    for (const Admitted& file : admitted) {
        if (lister.size() == card_file_limit) break;
        lister.add(file);
    }
    return joined(expand_visualizations(index, message, origin.codex_thread).previews,
                  std::move(lister).finish().files, card_file_limit);
}

}  // namespace pelko::media
