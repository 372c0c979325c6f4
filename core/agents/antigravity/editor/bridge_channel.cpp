#include "core/agents/antigravity/editor/bridge_channel.h"

#include "base/files.h"
#include "base/log.h"
#include "base/text.h"
#include "base/utility.h"
#include "core/agent_files/antigravity/plugin_folder.h"
#include "core/agent_files/antigravity/transcript.h"
#include "core/agents/antigravity/editor/account.h"
#include "core/agents/antigravity/editor/bridge.h"
#include "core/agents/antigravity/editor/chats.h"
#include "core/agents/antigravity/state.h"
#include "core/deck/card_files.h"
#include "core/deck/finished_cards.h"
#include "core/readings/catch_up.h"
#include "core/readings/turn_readings.h"
#include "core/sessions/live_sessions.h"

namespace pelko::antigravity {
namespace {

constexpr size_t reply_limit_bytes = 64 << 20;

/// What the hook program reports as its build: the time at which its file was written.
std::optional<std::string> build_stamp(const Path& program) {
    const auto status = files::status(program);
    if (!status || status->modified < Timestamp()) return std::nullopt;
    const Duration time = status->modified.time_since_epoch();
    return fmt::format("{:x}.{:x}", time / 1s, (time % 1s).count());
}

void restart_outdated_bridge(Core& core, const std::optional<std::string>& build) {
    const CoreConfig& config = core.config;
    auto options = antigravity_files::plugin_options(
        {config.hook_bin, hook_files::custom_data_dir(config.data_home)});
    options.restart_stamp = build_stamp(config.hook_bin);
    if (!options.restart_stamp || options.restart_stamp == build) return;
    if (!antigravity_files::antigravity_bridge_installed(config.gemini_home, config.data_home))
        return;
    if (std::exchange(core.lock()->antigravity->editor.bridge_restarted, true)) return;

    if (!antigravity_files::connect_antigravity(config.gemini_home, config.data_home, options)) {
        core.lock()->antigravity->editor.bridge_restarted = false;
    }
}

/// The conversations that have a record, and those known only from their cards.
std::vector<std::string> editor_chats(const CoreState& state) {
    std::vector<std::string> chats;
    const auto add = [&](std::string_view chat_id) {
        if (!contains(chats, chat_id)) chats.emplace_back(chat_id);
    };
    for (const SessionRecord& record : state.store.sessions) {
        if (is_editor_chat(record)) add(record.id());
    }
    for (const auto* cards : {&state.store.deck, &state.store.skipped}) {
        for (const Card& card : *cards) {
            const bool is_editor_card = card.agent == AgentKind::Antigravity && card.session_id &&
                                        !is_agy_cli_id(*card.session_id);
            if (is_editor_card) add(*card.session_id);
        }
    }
    return chats;
}

/// Tells the editor's chats, and their cards, whether an answer would get through.
void antigravity_bridge_resync(Core& core, CoreState& state) {
    const bool is_connected = antigravity_bridge_connected(state);
    for (const auto& chat_id : editor_chats(state)) {
        if (!is_connected) sessions::release_session_notes(state, chat_id);
        auto* record = state.store.sessions.find(chat_id);
        if (!record) continue;
        mark_reachable(*record, is_connected);
        deck::redeliver_for_chat(state, chat_id);
    }
    publish_core_change(core, state);
    signal_machine_info_changed(core);
}

IdSet chats_with_turn_cards(const CoreState& state) {
    IdSet chats;
    for (const auto* cards : {&state.store.deck, &state.store.skipped}) {
        for (const Card& card : *cards) {
            const auto* record = state.store.sessions.find(card.session_id.value_or(""));
            if (record && is_editor_chat(*record) && state.cards.records.contains(card.id)) {
                chats.insert(record->id());
            }
        }
    }
    return chats;
}

/// A conversation may have gone on while Pelko was closed.
void rebuild_outdated_cards(Core& core) {
    const IdSet chats = chats_with_turn_cards(core.lock());
    for (const auto& chat_id : chats) {
        const auto newest = run_blocking([&] {
            return antigravity_files::latest_planner_response(core.config.gemini_home, chat_id);
        });
        auto state = core.lock();
        if (!newest || is_running(state, chat_id)) continue;

        const auto recorded = std::exchange(state->chats.last_messages[chat_id], *newest);
        if (!deck::redeliver_for_chat(state, chat_id)) continue;
        if (!recorded.empty() && recorded != *newest) {
            const auto card_id = deck::chat_notice_cards(state, chat_id).value_or("");
            log_line("pelko: card {} (antigravity) rebuilt: its conversation has a newer message",
                     card_id);
            readings::start_turn_reading(core, state, card_id, *newest);
        }
        deck::start_linking_card_files(core, state);
        publish_core_change(core, state);
    }
}

void open_channel(Core& core, const Channel<std::string>& lines) {
    auto state = core.lock();
    // The older connection writes what it still holds and ends. What it was asked goes on waiting,
    // and a reply is taken by its call's id on the newer one: only the end of the current channel
    // fails the calls.
    state->antigravity->editor.plugin_installed = true;
    if (const auto older = std::exchange(state->antigravity->editor.bridge, lines)) older->close();
    antigravity_bridge_resync(core, state);
}

void close_channel(Core& core, const Channel<std::string>& lines) {
    auto state = core.lock();
    auto& bridge = state->antigravity->editor.bridge;
    if (bridge != lines) return;
    bridge.reset();
    fail_pending_calls(core, state);
    antigravity_bridge_resync(core, state);
}

void read_replies(Core& core, Stream& connection) {
    while (const auto line = connection.read_line(reply_limit_bytes).value_or(std::nullopt)) {
        if (!text::is_valid_utf8(*line)) return;
        handle_bridge_reply(core, text::trim(*line));
    }
}

/// Returns when either direction has ended.
void relay(Core& core, Stream& connection, const Channel<std::string>& lines) {
    TaskGroup directions;
    const Task writer = directions.spawn("bridge requests", [&] {
        while (const auto line = lines.receive()) {
            // A line may carry what the user wrote: the state file has it on its way first.
            save_before_handing_on(core);
            if (!connection.write(*line)) break;
        }
    });
    directions.spawn("bridge replies", [&] {
        read_replies(core, connection);
        writer.cancel();
    });
    writer.join();
    lines.close();
}

}  // namespace

void serve_bridge(Core& core, Stream& connection, const std::optional<std::string>& build) {
    if (!core.config.follows_antigravity_editor()) return;
    core.tasks.spawn_blocking("bridge stamp",
                              [&core, build] { restart_outdated_bridge(core, build); });

    const Channel<std::string> lines;
    open_channel(core, lines);
    refresh_agy_models_if_stale(core, agents::Refresh::Now);
    core.tasks.spawn("bridge catch-up", [&core] {
        // Before the cards take the conversations' newest messages, by which a reply that went
        // on waiting is told from one whose conversation went on without it.
        send_waiting_replies(core);
        rebuild_outdated_cards(core);
        readings::resume_after_launch(core);
    });
    relay(core, connection, lines);
    close_channel(core, lines);
}

}  // namespace pelko::antigravity
