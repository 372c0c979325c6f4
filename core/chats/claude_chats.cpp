/*
 * Brings Claude's chats into a chat list, from the catalog of transcripts and the records of the
 * desktop application. The constructor takes one set of catalog entries, and the later calls work
 * on that set: live chats are judged and described one by one, then the stored ones are appended
 * unless their id is in the list's set of seen ids. List entries point to catalog entries without
 * owning them, so this source has to outlive every use of those pointers.
 */
#include "core/agent_files/claude/locations.h"
#include "core/chats/chat_source.h"
#include "core/chats/session_view.h"
#include "core/sessions/claude_desktop.h"
#include "core/sessions/runtime.h"

namespace pelko::chats {
namespace {

using claude_files::CatalogEntry;

class ClaudeChats : public ChatSource {
public:
    ClaudeChats(Core& core, Gathering& list)
        : config_(core.config),
          catalog_(core.sessions->catalog),
          desktop_(core.sessions->desktop_sessions),
          list_(list) {
        // Without this agent being watched `chats_` stays empty, so no stored chat is added.
        if (!config_.watches(AgentKind::Claude)) return;
        // While the first scan is under way, a search makes do with what it has read so far.
        chats_ = list.request.fresh_catalog || catalog_.is_loaded()
                     ? catalog_.refresh_claude_catalog(config_.claude_home)
                     : catalog_.known_chats();
        sessions::refresh_desktop_sessions(core, Duration::zero());
    }

    bool is_archived(const LiveChat& chat) override {
        const Session& session = chat.session;
        // The cheap question comes first: a chat without the archive mark needs no search for its
        // transcript.
        if (!desktop_.claude_desktop_archive_state(session.id).archived) return false;
        const auto transcript = claude_files::claude_transcript_path(
            config_.claude_home, session.cwd, session.id, chat.transcript);
        // A time that is missing or cannot be parsed counts as the default `Timestamp`, the
        // clock's epoch.
        return desktop_.desktop_archived(session.id, transcript,
                                         chat.last_activity().value_or(Timestamp{}));
    }

    void describe(const LiveChat& chat, ChatEntry& entry) override {
        // As the chat's thread is read: the file that its record names, else the one in its
        // folder, else the newest.
        const auto& session = chat.session;
        const auto in_folder =
            claude_files::usual_transcript_path(config_.claude_home, session.cwd, session.id);
        // A view of the record's own text: the two arms' common type would be a copy, gone by
        // the next line.
        const std::string_view named =
            chat.transcript ? std::string_view(*chat.transcript) : std::string_view();
        const std::string_view preferred[] = {named, in_folder.native()};
        entry.transcript = keep(catalog_.find(session.id, preferred));
        // The session's own title wins; the transcript's fills in only where there is none, and an
        // empty one is ignored.
        if (!session.title && entry.transcript && !entry.transcript->title.empty()) {
            entry.summary.title = entry.transcript->title;
        }
    }

    void add_stored_chats() override {
        list_.entries.reserve(list_.entries.size() + chats_.size());
        list_.seen.reserve(list_.seen.size() + chats_.size());
        // When the desktop application has no records, the loop skips the archive lookup for every
        // chat.
        const bool in_desktop = !desktop_.knows_none();
        for (const auto& chat : chats_) {
            // Inserting is both the test and the claim: a chat that was listed as live fails here,
            // and so does a second transcript with the same id.
            if (!list_.seen.insert(chat->id)) continue;
            const bool archived =
                in_desktop && desktop_.claude_desktop_archive_state(chat->id).archived &&
                desktop_.desktop_archived(chat->id, chat->path, chat->modified_at);
            auto& entry = list_.entries.emplace_back(SessionSummary{}, chat.get());
            // This must go into the summary now, since `archive` is part of what a pending entry
            // already holds.
            if (archived) entry.summary.archive.emplace();
            entry.pending = true;
        }
        if (!list_.wants_subagents()) return;
        for (const auto& [chat, parent_id] : catalog_.subagent_chats(chats_)) {
            // The parent is noted even if the chat is listed already, so a sub-agent that is live
            // gets one too.
            list_.parents[chat->id] = parent_id;
            // Unlike the chats above, these get their full summary at once and are not pending.
            // They are not in `chats_`, so `keep` has to hold them.
            if (list_.seen.insert(chat->id)) add(keep(chat), ArchiveInfo{.subagent = true});
        }
    }

private:
    void add(const CatalogEntry* chat, std::optional<ArchiveInfo> archive) {
        list_.entries.emplace_back(transcript_summary(*chat), chat).summary.archive = archive;
    }

    /// An entry that is not among the `chats_`.
    const CatalogEntry* keep(std::shared_ptr<const CatalogEntry> chat) {
        // The pointer stays good when `kept_` grows, because growing moves the shared pointers and
        // not the entries they own. Null passes through for a chat without a transcript.
        return chat ? kept_.emplace_back(std::move(chat)).get() : nullptr;
    }

    const CoreConfig& config_;
    claude_files::ClaudeCatalog& catalog_;
    claude_files::DesktopSessionCache& desktop_;
    Gathering& list_;
    // Shares ownership of the entries that the pending list entries point to, so it must not be
    // changed once they are added.
    claude_files::CatalogEntries chats_;
    claude_files::CatalogEntries kept_;
};

}  // namespace

std::unique_ptr<ChatSource> claude_chat_source(Core& core, Gathering& list) {
    return std::make_unique<ClaudeChats>(core, list);
}

}  // namespace pelko::chats
