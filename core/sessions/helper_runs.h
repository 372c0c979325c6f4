#pragma once

#include <string_view>

#include "core/sessions/origin.h"
#include "core/state/core_state.h"

/// A session that another agent started is that agent's helper run: its questions and finished
/// turns are not the user's business. Once the user takes it over it is a chat for good.
namespace pelko::sessions {

bool is_helper_run(const Store& store, std::string_view chat_id);

/// Judges a hook's origin: an unknown chat may turn out a helper run, and a helper run in which a
/// person now works becomes a chat. True when either happened.
bool promote_helper_run(CoreState& state, AgentKind agent, std::string_view chat_id,
                        const HookOrigin& origin, Attendance attendance, Timestamp now);

/// Makes the chat a helper run and clears its cards, unless the user has shown an interest in it.
/// True when it did.
bool process_origin_event(CoreState& state, std::string_view chat_id, AgentKind agent,
                          const OriginVerdict& verdict, Timestamp now);

/// Makes a helper run an ordinary chat; false for any other chat. `why` is for the log: "replied",
/// "pinned", "card reply".
bool take_over_helper_run(Store& store, std::string_view chat_id, std::string_view why,
                          Timestamp now);

}  // namespace pelko::sessions
