/*
 * Builds the list of chats, whole or by the page. The constructor of `ChatListBuilder` does the
 * gathering: it makes the sources, copies the core's state under one lock, adds live, stored and
 * archived chats in that order, and keeps those that fit the scope and the search. A stored chat
 * can stay pending, which means that it is matched and placed by its transcript and gets a full
 * summary only when one is needed. The `take` functions move the summaries out, so a builder gives
 * its list once.
 */
#include "core/chats/chat_list.h"

#include "base/utility.h"
#include "core/chats/chat_source.h"
#include "core/chats/session_view.h"
#include "core/projects/folder_key.h"
#include "core/projects/project_labeler.h"
#include "core/sessions/runtime.h"
#include "core/state/chat_filter.h"
#include "core/state/snapshot.h"

namespace pelko::chats {
namespace {

/// What the list needs of the core's state, taken at one moment.
struct KnownChats {
    std::vector<LiveChat> live;
    // Counts all cards of the store, while `awaiting_user` goes by the cards as they are shown.
    IdSet with_card;
    IdSet awaiting_user;
    /// The card that archiving a chat checks the user has seen: its first in the deck, else in the
    /// skipped list.
    ById<ArchiveCard> first_cards;
    ArchivedChats archived;
    ById<AgentKind> started_by;
    ById<std::string> routine_names;  ///< By the chat of the routine's last run.
    std::shared_ptr<const projects::ProjectIndex> project_index;
};

KnownChats known_chats(const Core& core, const CoreState& state) {
    const Store& store = state.store;
    KnownChats known{.archived = store.archived, .project_index = store.project_index};
    AppState shown = build_app_state(core, state);
    for (auto& session : shown.sessions) {
        // Relies on each shown session having its record in the store, which is read under the
        // same lock.
        auto transcript = store.sessions.find(session.id)->transcript;
        known.live.push_back({std::move(session), std::move(transcript)});
    }
    for (const auto* cards : {&shown.deck, &shown.skipped}) {
        for (const auto& card : *cards) {
            if (card.session_id && asks_the_user(card))
                known.awaiting_user.insert(*card.session_id);
        }
    }
    for (const auto* cards : {&store.deck, &store.skipped}) {
        for (const auto& card : *cards) {
            known.with_card.insert(card.session_id.value_or(""));
            // `emplace` does not overwrite, and the deck is walked before the skipped list. With
            // cards at places 2 and 5 of the deck, the one at 2 stays.
            if (card.session_id)
                known.first_cards.emplace(*card.session_id, ArchiveCard{card.id, card.created_at});
        }
    }
    for (const auto& [id, helper] : store.helpers) {
        if (helper.started_by) known.started_by.emplace(id, *helper.started_by);
    }
    for (const auto& routine : state.routine_list) {
        if (!routine.last_run || !routine.last_run->session_id) continue;
        // Where two routines name the same chat as their last run, the later one in the list gives
        // the name.
        known.routine_names[*routine.last_run->session_id] = routine.name;
    }
    return known;
}

bool is_in_scope(const SessionSummary& chat, std::optional<ArchiveScope> scope) {
    // Without a scope, only chats that are not archived pass; with one, only archived ones do.
    if (!scope || !chat.archive) return !scope && !chat.archive;
    // For `Subagents` the chat's flag must be true, and for the remaining scope it must be false.
    return scope == ArchiveScope::All ||
           chat.archive->subagent == (scope == ArchiveScope::Subagents);
}

/// `texts` is room that the caller lends for every chat of a list. The project is asked for only
/// where the other texts do not hold every term, since a pending chat's project takes a lookup.
template <class ProjectOf>
bool matches(const ChatEntry& entry, const SearchTerms& terms, std::vector<std::string_view>& texts,
             ProjectOf project_of) {
    const SessionSummary& chat = entry.summary;
    const auto* said = entry.transcript;
    if (entry.pending) {
        // A pending chat's summary is not filled in yet, so these texts come from its transcript.
        texts.assign({said->cwd, said->title, agent_name(chat.agent)});
    } else {
        texts.assign({chat.cwd, chat.title, agent_name(chat.agent)});
    }
    texts.insert(texts.end(), entry.search_texts.begin(), entry.search_texts.end());
    const std::string_view lower = said ? std::string_view(said->lower_texts) : "";
    // With the terms "deck" and "fix", a title that holds both ends here; if "deck" is only in the
    // project's name, the second try finds it.
    if (terms.text_matches_terms(texts, lower)) return true;
    texts.push_back(project_of(entry));
    return terms.text_matches_terms(texts, lower);
}

/// Where a chat matches through a text that the list does not show, a piece of the newest such
/// text.
std::optional<std::string> snippet_of(const ChatEntry& entry, const SearchTerms& terms) {
    const std::string_view shown[] = {entry.summary.project, entry.summary.cwd,
                                      entry.summary.title};
    // When the visible texts explain the match, no snippet is needed.
    if (terms.text_matches_terms(shown)) return std::nullopt;

    std::vector<std::string_view> texts;
    if (const auto* said = entry.transcript)
        texts = {said->first_prompt, said->last_prompt, said->last_reply};
    texts.insert(texts.end(), entry.search_texts.begin(), entry.search_texts.end());
    // Goes from the end: the added search texts first, then the last reply, the last prompt and
    // the first prompt.
    for (const auto text : texts | std::views::reverse) {
        if (auto snippet = terms.snippet(text)) return snippet;
    }
    return std::nullopt;
}

class ChatListBuilder {
public:
    ChatListBuilder(Core& core, const ChatListRequest& request)
        : core_(core), list_{request, SearchTerms(request.query)} {
        // The sources are made before the lock is taken, since making one may read files. An agent
        // that was not asked for gets none.
        if (wants(AgentKind::Claude)) sources_[AgentKind::Claude] = claude_chat_source(core, list_);
        if (wants(AgentKind::Codex)) sources_[AgentKind::Codex] = codex_chat_source(core, list_);
        if (wants(AgentKind::Antigravity) && core.config.follows_antigravity_editor()) {
            sources_[AgentKind::Antigravity] = antigravity_chat_source(core, list_);
        }
        known_ = known_chats(core, core.lock());
        // The labeler gets a bare pointer, which stays valid because `known_` holds the shared
        // index for as long as the builder lives.
        labeler_.emplace(known_.project_index.get());
        gather();
    }

    ChatListResult take_all() && {
        settle_listed();
        ChatListResult all{.excluded = std::move(excluded_)};
        all.sessions.reserve(listed_.size());
        for (auto* entry : listed_) all.sessions.push_back(take(*entry));
        return all;
    }

    ChatListPage take_page(std::uint64_t limit, std::optional<std::string_view> before) && {
        std::vector<ChatPlace> places;
        places.reserve(listed_.size());
        // Pending chats are placed without being settled, so the cut does not need their
        // summaries.
        for (const auto* entry : listed_) places.push_back(place_of(*entry));
        auto cut = cut_chat_list(places, limit, before);
        ChatListPage page{.excluded = std::move(excluded_),
                          .before = std::move(cut.before),
                          .has_more = cut.has_more};
        for (const size_t row : cut.rows) {
            // Only the rows of the cut are settled here. If it picks 20 of 500 pending chats, 480
            // summaries are never built.
            settle_listed(*listed_[row]);
            page.sessions.push_back(take(*listed_[row]));
        }
        return page;
    }

    // The pointers lead into the entries, so they must be used before a `take` function moves the
    // summaries out.
    std::vector<const SessionSummary*> summaries() {
        settle_listed();
        std::vector<const SessionSummary*> chats;
        for (const auto* entry : listed_) chats.push_back(&entry->summary);
        return chats;
    }

private:
    void gather() {
        // Marks the ids of Pelko's archive first, so that a source does not list such a chat again
        // from its stored file.
        for (const auto& [id, summary] : known_.archived.entries()) list_.seen.insert(id);
        // Live chats go before the stored ones, since each marks its id as seen and so wins over
        // its own file.
        for (const auto& chat : known_.live) add_live_chat(chat);
        for (const auto& [agent, source] : sources_) {
            // A source can exist for an agent that is not watched; it then only tells about live
            // chats.
            if (core_.config.watches(agent)) source->add_stored_chats();
        }
        if (list_.request.archive) add_own_archive();

        // Must come before the matching below, because it adds the routines' names to the search
        // texts.
        add_projects_and_routines();
        // Comes before the linking, so that a chat dropped here cannot appear as another's parent.
        if (core_.config.agents) keep_served_chats();
        if (!list_.parents.empty()) link_parents();

        std::vector<std::string_view> texts;
        const auto project_of = [&](const ChatEntry& entry) -> std::string_view {
            if (!entry.pending) return entry.summary.project;
            // Labelled as the summary will be, in room that every pending chat reuses.
            project_scratch_.id = entry.transcript->id;
            project_scratch_.cwd = entry.transcript->cwd;
            // Set anew each time, since the room still holds the label of the previous chat. A
            // folder `/work/app` starts out as "app".
            project_scratch_.project = projects::last_path_component(entry.transcript->cwd);
            labeler_->label(project_scratch_);
            // The view is valid only until the next pending chat is labelled, so `matches` uses it
            // at once.
            return project_scratch_.project;
        };
        for (auto& entry : list_.entries) {
            if (!is_in_scope(entry.summary, list_.request.archive)) continue;
            if (!list_.terms.empty() && !matches(entry, list_.terms, texts, project_of)) continue;
            // Pending chats get this later, in `settle_listed`. Those that `link_parents` has
            // settled get it here.
            if (!entry.pending) finish(entry.summary);
            // From here on no entry may be added or erased, or these pointers could dangle.
            listed_.push_back(&entry);
        }
    }

    /// A pending chat's summary, with what the list gives every chat before it is listed.
    void settle(ChatEntry& entry) {
        if (!entry.pending) return;
        SessionSummary chat = transcript_summary(*entry.transcript);
        // The archive and routine were noted on the unfinished summary, so they are carried over
        // before it is replaced.
        chat.archive = std::move(entry.summary.archive);
        chat.routine = std::move(entry.summary.routine);
        entry.summary = std::move(chat);
        entry.pending = false;
        labeler_->label(entry.summary);
    }

    /// The same for a listed chat, which also gets what `finish` adds.
    void settle_listed(ChatEntry& entry) {
        if (!entry.pending) return;
        settle(entry);
        finish(entry.summary);
    }

    void settle_listed() {
        for (auto* entry : listed_) settle_listed(*entry);
    }

    /// As the summary that `finish` makes will be placed.
    ChatPlace place_of(const ChatEntry& entry) const {
        if (!entry.pending) return chats::place_of(entry.summary);
        // A stored chat is idle, and an agent started it when the core says so.
        return {entry.transcript->id, entry.transcript->last_active, SessionState::Idle,
                lookup(known_.started_by, entry.transcript->id) != nullptr};
    }

    /// Snippets are cut last, since a page needs few of them.
    SessionSummary take(ChatEntry& entry) const {
        // Has to come before the move, because the snippet is chosen by comparing with the
        // summary's own texts.
        entry.summary.snippet = snippet_of(entry, list_.terms);
        return std::move(entry.summary);
    }

    // Without a requested agent, `value_or` gives back the one asked about, so each is wanted.
    bool wants(AgentKind agent) const { return list_.request.agent.value_or(agent) == agent; }

    void add_live_chat(const LiveChat& chat) {
        const Session& session = chat.session;
        const auto* source = lookup(sources_, session.agent);
        if (source && (*source)->is_internal(chat)) {
            excluded_.push_back(session.id);
            return;
        }
        list_.seen.insert(session.id);
        if (!wants(session.agent)) return;

        ChatEntry entry{live_summary(session)};
        // A chat that is still active or has a card stays in the plain list even if its agent has
        // archived it.
        const bool is_settled = !is_active(session.state) && !known_.with_card.contains(session.id);
        if (source && is_settled && (*source)->is_archived(chat)) {
            // Reported as excluded in both cases, also when the archive was asked for and the chat
            // is listed there.
            excluded_.push_back(session.id);
            if (!list_.request.archive) return;
            entry.summary.archive.emplace();
        }
        entry.summary.task_progress = session.task_progress;
        // Every list, and the shelf, counts the chat alike, so that no two of them show it in two
        // states.
        if (known_.awaiting_user.contains(session.id)) {
            entry.summary.state = SessionState::NeedsYou;
        }
        if (source) (*source)->describe(chat, entry);
        list_.entries.push_back(std::move(entry));
    }

    void add_own_archive() {
        // Added without asking `seen`, which already holds these ids from the start of `gather`.
        for (const auto& summary : known_.archived.summaries()) {
            if (!wants(summary.agent)) continue;
            list_.entries.push_back({summary});
            list_.entries.back().summary.archive = ArchiveInfo{.pelko = true};
        }
    }

    /// A pending chat gets its project when it is settled.
    void add_projects_and_routines() {
        for (auto& entry : list_.entries) {
            SessionSummary& chat = entry.summary;
            // Live chats keep the project that came with their summary.
            if (!chat.live && !entry.pending) labeler_->label(chat);
            const auto* name = chat.routine ? nullptr : lookup(known_.routine_names, entry.id());
            if (name) {
                chat.routine = *name;
            }
            if (chat.routine) entry.search_texts.push_back(*chat.routine);
        }
    }

    void keep_served_chats() {
        const auto state = core_.lock();
        // Entries can be erased here because `listed_` does not point to them yet.
        std::erase_if(list_.entries, [&](const ChatEntry& entry) {
            return !chat_filtered(core_, state, entry.id(), entry.summary.agent);
        });
    }

    void link_parents() {
        // Parents are found by the id in the summary, which a pending chat does not have ready, so
        // all are settled first.
        for (auto& entry : list_.entries) settle(entry);
        ById<std::shared_ptr<const SessionSummary>> listed_parents;
        // Only creates an empty place for each parent, so that the next loop copies those chats
        // and no others.
        for (const auto& [child, parent] : list_.parents) listed_parents[parent];
        for (const auto& entry : list_.entries) {
            if (auto* parent = lookup(listed_parents, entry.summary.id)) {
                *parent = std::make_shared<SessionSummary>(entry.summary);
            }
        }
        for (auto& entry : list_.entries) {
            auto& chat = entry.summary;
            const auto* parent_id = chat.archive ? lookup(list_.parents, chat.id) : nullptr;
            const auto parent = parent_id ? listed_parents[*parent_id] : nullptr;
            // Leaves the chat without a link if the parent is not among the entries, belongs to
            // another agent or is the chat itself.
            if (!parent || parent->agent != chat.agent || parent->id == chat.id) continue;
            // Lets a search for the parent's title find the chat too.
            entry.search_texts.push_back(parent->title);
            chat.archive->parent = parent;
        }
    }

    void finish(SessionSummary& chat) const {
        // Also for a chat that is no longer live: its card may have outlived the session record.
        if (const auto* card = lookup(known_.first_cards, chat.id)) chat.archive_card = *card;
        // A starter that the summary already names is kept.
        if (const auto* starter = chat.started_by ? nullptr : lookup(known_.started_by, chat.id)) {
            chat.started_by = *starter;
        }
        // An archived chat is shown at rest, whatever state its live session gave it, even
        // `NeedsYou`.
        if (!chat.archive) return;
        chat.live = chat.pinned = false;
        chat.state = SessionState::Idle;
    }

    Core& core_;
    // The sources get a reference to this, so it is declared before them and destroyed after them.
    Gathering list_;
    std::map<AgentKind, std::unique_ptr<ChatSource>> sources_;
    KnownChats known_;
    std::optional<projects::ProjectLabeler> labeler_;
    SessionSummary project_scratch_;
    std::vector<ChatEntry*> listed_;
    std::vector<std::string> excluded_;
};

}  // namespace

ChatListResult build_chat_list(Core& core, const ChatListRequest& request) {
    return ChatListBuilder(core, request).take_all();
}

ChatListPage chat_list_page(Core& core, const ChatListRequest& request, std::uint64_t limit,
                            std::optional<std::string_view> before) {
    // Asked first: a list that began before the catalog was whole may lack chats.
    const bool loading =
        request.agent.value_or(AgentKind::Claude) == AgentKind::Claude && sessions_loading(core);
    ChatListBuilder list(core, request);
    // Covers the whole list, not just the page, and must be taken first because `take_page` moves
    // summaries out. It also settles each listed chat.
    auto membership = membership_digest(list.summaries());
    auto page = std::move(list).take_page(limit, before);
    page.membership = std::move(membership);
    page.loading = loading;
    return page;
}

std::vector<SessionSummary> core_search_sessions(Core& core, std::string query,
                                                 std::uint64_t limit) {
    const ChatListRequest request{.query = std::move(query)};
    return ChatListBuilder(core, request).take_page(limit, std::nullopt).sessions;
}

bool sessions_loading(Core& core) {
    // Only Claude's chats wait for the catalog; where Claude is not watched, the answer is false.
    return core.config.watches(AgentKind::Claude) && !core.sessions->catalog.is_loaded();
}

void refresh_catalog(Core& core) {
    if (!core.config.watches(AgentKind::Claude)) return;
    core.sessions->catalog.refresh_claude_catalog(core.config.claude_home);
}

}  // namespace pelko::chats
