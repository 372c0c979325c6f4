/*
 * Starts the CLI in its ACP mode and brings a session to the point where a prompt may be sent. The
 * order is fixed: handshake, new or resumed session, model, effort, permission mode and a last
 * check of them together. SessionSetup keeps the state that the agent last returned, and each
 * choice is looked up in it, so the session must be opened before anything is chosen. A failure on
 * the way drops the transport, which ends the child, and one time limit spans all the steps.
 */
#include "core/agents/antigravity/cli/acp_session.h"

#include "base/distribution.h"
#include "base/json/codec.h"
#include "base/utility.h"
#include "core/agents/antigravity/cli/catalog.h"
#include "core/agents/antigravity/cli/models.h"
#include "core/agents/antigravity/runtime.h"

namespace pelko::antigravity {
namespace {

constexpr Duration start_timeout = 22s;
constexpr int protocol_version = 1;

/// Gives the agent's capabilities.
Result<json::Value> shake_hands(AcpTransport& transport) {
    // Only the form kind of elicitation is announced, in line with read_form, which refuses other
    // modes.
    const json::Object forms{{"form", json::Object()}};
    const json::Object params{
        {"protocolVersion", protocol_version},
        {"clientCapabilities", json::Object{{"elicitation", forms}}},
        {"clientInfo", json::Object{{"name", "pelko"}, {"version", distribution::version}}}};
    const auto agent = TRY(transport.request_and_wait("initialize", params));
    // A response that names no version fails here as well, since an absent number does not equal
    // 1.
    if (agent["protocolVersion"].as_int() != protocol_version) {
        return fail(probe_advice(AgyProbeStatus::Incompatible));
    }
    return agent["agentCapabilities"];
}

Result<std::string_view> resume_method(const json::Value& capabilities) {
    const auto& of_sessions = capabilities["sessionCapabilities"];
    // Support is told by the presence of an object, so an empty one counts. Resuming is preferred,
    // and loading is used only when that is not on offer.
    if (of_sessions["resume"].is_object()) return "session/resume";
    if (capabilities["loadSession"].is_true() || of_sessions["load"].is_object())
        return "session/load";
    return fail("Update Antigravity CLI to resume this session.");
}

/// A session while it is being set up.
class SessionSetup {
public:
    explicit SessionSetup(AcpTransport transport) : transport_(std::move(transport)) {}

    Result<void> open(const std::string& folder, std::optional<std::string_view> resume_id) {
        const auto capabilities = TRY(shake_hands(transport_));
        json::Object params{{"cwd", folder}, {"mcpServers", json::Array()}};
        std::string_view method = "session/new";
        if (resume_id) {
            method = TRY(resume_method(capabilities));
            params.set("sessionId", *resume_id);
        }
        state_ = TRY(transport_.request_and_wait(method, std::move(params)));
        // A response to resuming may leave out the id, and then the requested one stands.
        id_ = state_["sessionId"].string_or(resume_id.value_or(""));
        // The id becomes part of the chat's id, so it has to pass as one behind the prefix. A
        // resumed session must also be the one asked for, or the prompt would land in another
        // conversation.
        if (!is_agy_cli_id(std::string(cli_chat_prefix) + id_) || resume_id.value_or(id_) != id_) {
            return fail(invalid_response_text);
        }
        return {};
    }

    const json::Value& state() const { return state_; }

    Result<void> choose(std::string_view option, std::string_view wanted) {
        const auto offered = config_option_values(state_, option);
        const auto found = std::ranges::find_if(offered, [&](const ConfigValue& each) {
            // Efforts are compared by meaning, because an agent may word its levels in its own
            // way. What is sent is the agent's own value, not the wanted name.
            if (option != "thought_level") return each.value == wanted;
            const auto effort = effort_from_text(each.value, each.name);
            return effort && json::name_of(*effort) == wanted;
        });
        if (found == offered.end())
            return fail("That {} is unavailable in this Antigravity CLI session.", option);

        // Noted even when the value is already set, because a later choice may change it and
        // finish() has to notice. The list holds only a view of the option's name, so callers must
        // pass text that outlives the setup, such as a literal.
        chosen_.emplace_back(option, found->value);
        if (config_option_current(state_, option) == found->value) return {};
        const json::Object params{
            {"sessionId", id_}, {"configId", option}, {"value", found->value}};
        // The reply replaces the whole state, and the next choice is looked up in what it offers.
        state_ = TRY(transport_.request_and_wait("session/set_config_option", params));
        return {};
    }

    /// An agent that offers no choice of mode must at least say that it is in the default one.
    Result<void> choose_mode(const std::optional<std::string>& permission) {
        // No permission and "inherit" both mean the default mode.
        const auto mode = permission == "inherit" ? "default" : permission.value_or("default");
        // Any other mode has to go through choose(), which fails if the agent does not offer it.
        if (mode != "default" || config_option(state_, "mode").exists())
            return choose("mode", mode);
        if (state_["modes"]["currentModeId"].as_string() == mode) return {};
        return fail("Antigravity CLI could not verify the default permission mode.");
    }

    /// Setting one option may have changed another, so they are checked together at the end.
    Result<AcpSession> finish() && {
        for (const auto& [option, value] : chosen_) {
            if (config_option_current(state_, option) == value) continue;
            return fail("Antigravity CLI didn't confirm the requested {}. No prompt was sent.",
                        option);
        }
        // The transport is moved out, so the setup is of no use afterwards; hence the call on an
        // rvalue.
        return AcpSession{std::move(transport_), id_, parse_acp_config_options(state_)};
    }

private:
    AcpTransport transport_;
    std::string id_;
    json::Value state_;
    std::vector<std::pair<std::string_view, std::string>> chosen_;
};

Result<std::string> session_model(Core& core, const AgyTool& tool, const json::Value& session,
                                  std::string_view chosen) {
    const auto known = known_cli_models(core.lock());
    auto model = resolve_agy_cli_model(session, chosen, known);
    // A known list that is not empty has the last word, even when the model is not found. Only an
    // empty one makes it worth asking the tool for its models.
    if (model || !known.empty()) return model;
    return resolve_agy_cli_model(session, chosen, read_agy_cli_models(tool).value_or(known));
}

Result<AcpSession> start_session(Core& core, const PersistedOwnedOpts& chosen,
                                 std::optional<std::string_view> resume_id) {
    const auto tool = find_agy_tool(core);
    if (!tool) return fail(probe_advice(AgyProbeStatus::Missing));
    Command command = tool->command({"acp"});
    // The same folder is the child's working directory and the session's "cwd".
    command.folder = chosen.cwd;
    SessionSetup setup(TRY(AcpTransport::start(std::move(command))));
    TRY(setup.open(chosen.cwd, resume_id));

    // A resumed session that tells no options goes on with the model and the effort that it had.
    if (!resume_id || setup.state().has("configOptions")) {
        // These two names stand for no particular choice, so the session's own model is left
        // alone.
        if (chosen.model && !is_one_of(*chosen.model, {"default", cli_default_model})) {
            const auto model = TRY(session_model(core, *tool, setup.state(), *chosen.model));
            TRY(setup.choose("model", model));
        }
        // Effort comes after the model, so that it is looked up among the levels offered once the
        // model is set.
        if (chosen.effort) TRY(setup.choose("thought_level", *chosen.effort));
    }
    // Outside the condition above: a resumed session that tells no options must still prove its
    // mode.
    TRY(setup.choose_mode(chosen.permission_mode));
    return std::move(setup).finish();
}

}  // namespace

Result<AcpSession> acp_start_session(Core& core, const PersistedOwnedOpts& chosen,
                                     std::optional<std::string_view> resume_id) {
    // The result has two layers: the outer one is empty when time ran out, and the inner one is
    // the outcome of start_session.
    auto started =
        with_timeout(start_timeout, [&] { return start_session(core, chosen, resume_id); });
    if (!started)
        return fail(
            "Antigravity CLI didn't start in time. Check agy login --status and try again.");
    if (!*started) core.antigravity->probe.mark_stale();
    return *std::move(started);
}

}  // namespace pelko::antigravity
