/*
 * Ties the set-up and sign-in records to JSON: for each type it returns a form that pairs JSON
 * names with members or enum values. The forms build on one another, as `ClaudeAuth` holds a list
 * of `AccountRow` and both carry a `SignInStatus`. The unnamed tag argument serves by its type
 * alone, which picks the overload.
 */
#include "core/records/agent_setup.h"

#include "base/json/form.h"

namespace pelko::inline records {

// The first three texts equal those of `AgentKind`, but "grok" has no counterpart there, so a key
// cannot always be turned into an `AgentKind`.
json::Form json_form(json::Tag<AgentKey>) {
    return json::enumeration<AgentKey>({
        {AgentKey::Claude, "claude"},
        {AgentKey::Codex, "codex"},
        {AgentKey::Antigravity, "antigravity"},
        {AgentKey::Grok, "grok"},
    });
}

// `signed_in` can be absent, false or true, and absent must not be taken for false. `connect_note`
// is a plain string, so in memory a missing note and an empty one are the same.
json::Form json_form(json::Tag<DetectedAgent>) {
    return json::record("DetectedAgent",
                        json::required("agent", &DetectedAgent::agent),
                        json::required("name", &DetectedAgent::name),
                        json::required("found", &DetectedAgent::found),
                        json::required("connected", &DetectedAgent::connected),
                        json::required("canConnect", &DetectedAgent::can_connect),
                        json::required("hint", &DetectedAgent::hint),
                        json::defaulted("connectNote", &DetectedAgent::connect_note),
                        json::if_set("manualStep", &DetectedAgent::manual_step),
                        json::if_set("signedIn", &DetectedAgent::signed_in),
                        json::if_set("options", &DetectedAgent::options));
}

json::Form json_form(json::Tag<SignInStatus>) {
    return json::enumeration<SignInStatus>({
        {SignInStatus::Missing, "missing"},
        {SignInStatus::SignedOut, "signedOut"},
        {SignInStatus::SignedIn, "signedIn"},
        {SignInStatus::Unknown, "unknown"},
    });
}

// Kept apart from `SignInStatus` because the two vary on their own: the status can be `SignedOut`
// while an attempt is `Waiting`.
json::Form json_form(json::Tag<SignInAttempt>) {
    return json::enumeration<SignInAttempt>({
        {SignInAttempt::Idle, "idle"},
        {SignInAttempt::Waiting, "waiting"},
        {SignInAttempt::Failed, "failed"},
        {SignInAttempt::TimedOut, "timedOut"},
    });
}

json::Form json_form(json::Tag<AccountRow>) {
    return json::record("AccountRow",
                        json::required("id", &AccountRow::id),
                        json::required("name", &AccountRow::name),
                        json::required("isTerminal", &AccountRow::is_terminal),
                        json::required("status", &AccountRow::status),
                        json::required("outOfUsage", &AccountRow::out_of_usage));
}

// `accounts` is a plain list that cannot record its own absence, whereas `signing_in` and
// `sign_in_url` are optional and can.
json::Form json_form(json::Tag<ClaudeAuth>) {
    return json::record("ClaudeAuth",
                        json::required("status", &ClaudeAuth::status),
                        json::required("attempt", &ClaudeAuth::attempt),
                        json::required("terminal", &ClaudeAuth::terminal),
                        json::required("command", &ClaudeAuth::command),
                        json::required("installUrl", &ClaudeAuth::install_url),
                        json::if_set("accounts", &ClaudeAuth::accounts),
                        json::if_set("signingIn", &ClaudeAuth::signing_in),
                        json::if_set("signInUrl", &ClaudeAuth::sign_in_url));
}

}  // namespace pelko::inline records
