/*
 * Feeds Codex threads into a shared chat listing. For live chats it tells whether they are hidden
 * or archived and adds their last replies as search text. It then appends entries for stored
 * threads, archived ones first and only when the request asks for an archive. Both kinds end in
 * `add`, which writes into the `Gathering` that the caller passed in.
 */
#include "base/files.h"
#include "core/agent_files/codex/rollout_files.h"
#include "core/agents/codex/runtime.h"
#include "core/agents/codex/threads.h"
#include "core/chats/chat_source.h"
#include "core/chats/session_view.h"

namespace pelko::chats {
namespace {

using namespace codex_files;

constexpr size_t archived_threads_limit = 300;

class CodexChats : public ChatSource {
public:
    // Keeps references to the core, its configured Codex home and the gathering, so all of them
    // must outlive this object.
    CodexChats(Core& core, Gathering& list)
        : core_(core), home_(core.config.codex_home), list_(list) {}

    bool is_internal(const LiveChat& chat) override {
        return codex_thread_hidden(home_, thread_of(chat), chat.transcript);
    }

    bool is_archived(const LiveChat& chat) override {
        return codex_archived_after_input(home_, thread_of(chat), chat.transcript,
                                          chat.last_activity());
    }

    void describe(const LiveChat& chat, ChatEntry& entry) override {
        // Without search terms nobody needs the replies, and without a transcript there is no file
        // to take them from.
        if (list_.terms.empty() || !chat.transcript) return;
        entry.search_texts.push_back(core_.codex->last_replies.of(*chat.transcript));
    }

    void add_stored_chats() override {
        if (list_.request.archive) {
            for (auto& thread :
                 read_codex_threads(home_, archived_threads_limit, ThreadList::Archive)) {
                add_archived(std::move(thread));
            }
        }
        // An archive view needs these too, as the parents of its sub-agents.
        for (const auto& listed : codex::codex_threads_with_state(core_, all_threads)) {
            // `insert` is true only for an id that was not there yet, so a chat that is already in
            // the listing gets no second entry.
            if (list_.seen.insert(listed.chat_id)) add(listed, std::nullopt);
        }
    }

private:
    std::string thread_of(const LiveChat& chat) {
        return codex::thread_id_of(core_.lock(), chat.session.id);
    }
    std::string chat_of(std::string_view thread_id) {
        return codex::canonical_session_id(core_.lock(), thread_id);
    }

    void add_archived(CodexThread thread) {
        const auto chat_id = chat_of(thread.id);
        if (list_.seen.contains(chat_id)) return;
        // The recorded path may no longer hold the file. It is then sought by thread id, and a
        // thread without a rollout is left out.
        if (!files::is_file(thread.rollout_path)) {
            const auto moved = find_rollout(home_, thread.id);
            if (!moved) return;
            thread.rollout_path = *moved;
        }
        if (thread.is_subagent) {
            const auto parent = rollout_session_meta(thread.rollout_path).parent_thread_id;
            // The parent goes through `chat_of` too, so that both sides of the map are chat ids
            // and not thread ids.
            if (parent) list_.parents[chat_id] = chat_of(*parent);
        }
        const ArchiveInfo archive{.subagent = thread.is_subagent};
        add({chat_id, std::move(thread)}, archive);
    }

    void add(const codex::ListedThread& listed, const std::optional<ArchiveInfo>& archive) {
        auto& entry = list_.entries.emplace_back(codex_thread_summary(listed));
        entry.summary.archive = archive;
        // An entry of the other kind stays in the list without search texts. With an archive
        // request, an ordinary thread has no `archive`, the two sides differ, and the entry serves
        // only as a possible parent.
        const bool can_be_listed = archive.has_value() == list_.request.archive.has_value();
        if (list_.terms.empty() || !can_be_listed) return;
        entry.search_texts = {listed.thread.preview,
                              core_.codex->last_replies.of(listed.thread.rollout_path)};
    }

    Core& core_;
    const Path& home_;
    Gathering& list_;
};

}  // namespace

std::unique_ptr<ChatSource> codex_chat_source(Core& core, Gathering& list) {
    return std::make_unique<CodexChats>(core, list);
}

}  // namespace pelko::chats
