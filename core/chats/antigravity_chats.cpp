/*
 * Adds the stored Antigravity conversations to a gathering of the chat list and answers for the
 * live ones. The top-level conversations are read once, in the constructor, and serve both
 * purposes; sub-conversations are read only when the list wants subagents. The ids of live chats
 * must be in `seen` before `add_stored_chats` runs, or those chats would be listed twice.
 */
#include "base/utility.h"
#include "core/agent_files/antigravity/conversations.h"
#include "core/chats/chat_source.h"
#include "core/chats/session_view.h"

namespace pelko::chats {
namespace {

using namespace antigravity_files;

/// The editor's conversations. The command-line tool's chats are listed by their records alone.
class AntigravityChats : public ChatSource {
public:
    AntigravityChats(const CoreConfig& config, Gathering& list)
        : config_(config), list_(list), conversations_(read(Nesting::TopLevel)) {}

    bool is_archived(const LiveChat& chat) override {
        const auto* conversation = find(chat);
        return conversation && conversation->archived_after_last_input();
    }

    void describe(const LiveChat& chat, ChatEntry& entry) override {
        // The preview serves only the search, so without terms the lookup is spared.
        const auto* conversation = list_.terms.empty() ? nullptr : find(chat);
        if (conversation) entry.search_texts.push_back(conversation->preview);
    }

    void add_stored_chats() override {
        for (const auto& conversation : conversations_) add(conversation);
        if (!list_.wants_subagents()) return;
        for (const auto& conversation : read(Nesting::SubConversations)) add(conversation);
    }

private:
    std::vector<Conversation> read(Nesting nesting) const {
        // A failed read counts as no conversations, so the rest of the list still comes.
        return read_antigravity_conversations(config_.gemini_home, all_conversations, nesting)
            .value_or(std::vector<Conversation>());
    }

    const Conversation* find(const LiveChat& chat) const {
        return find_by(conversations_, chat.session.id, &Conversation::id);
    }

    void add(const Conversation& conversation) {
        // The insertion both tests and marks the id. The tool's ids are turned away first, so they
        // are not marked here.
        if (is_agy_cli_id(conversation.id) || !list_.seen.insert(conversation.id)) return;
        ChatEntry entry{.summary = conversation_summary(config_, conversation),
                        .search_texts = {conversation.preview}};
        if (conversation.parent_id) list_.parents[conversation.id] = *conversation.parent_id;
        // A sub-conversation counts as archived even if nobody archived it, which keeps it out of
        // the plain list.
        if (conversation.parent_id || conversation.archived_after_last_input()) {
            entry.summary.archive = ArchiveInfo{.subagent = conversation.parent_id.has_value()};
        }
        list_.entries.push_back(std::move(entry));
    }

    const CoreConfig& config_;
    Gathering& list_;
    // Declared after `config_`, because its initializer calls `read`, which uses that reference.
    const std::vector<Conversation> conversations_;
};

}  // namespace

std::unique_ptr<ChatSource> antigravity_chat_source(Core& core, Gathering& list) {
    return std::make_unique<AntigravityChats>(core.config, list);
}

}  // namespace pelko::chats
