#pragma once

// What the folders above this one keep in the core, and what they need of folders above themselves.
// Each type is defined by its own folder, in a header of the same name:
//
//   State    data behind the core lock, reached as `state.codex->…`
//   Runtime  caches, queues and gates that guard themselves, reached as `core.codex->…`
//   Upcalls  the calls that go up the layers, reached as `core.up.codex->…`

// clang-format off
namespace pelko::agents      { struct State; struct Runtime; struct Upcalls; }
namespace pelko::antigravity { struct State; struct Runtime; struct Upcalls; }
namespace pelko::chats       { struct State; struct Runtime; }
namespace pelko::claude      { struct State; struct Runtime; struct Upcalls; }
namespace pelko::codex       { struct State; struct Runtime; struct Upcalls; }
namespace pelko::deck        { struct State;                 struct Upcalls; }
namespace pelko::follow_ups  { struct State;                 struct Upcalls; }
namespace pelko::media       { struct State; struct Runtime; }
namespace pelko::readings    { struct State; struct Runtime; struct Upcalls; }
namespace pelko::replies     { struct State; struct Runtime; }
namespace pelko::routines    { struct State; struct Runtime; }
namespace pelko::sessions    { struct State; struct Runtime; struct Upcalls; }
namespace pelko::setup       { struct State; struct Runtime; }
namespace pelko::usage       {               struct Runtime; }
// clang-format on

namespace pelko::inline state {

struct StateUpcalls;

/// A folder that must reach a higher one lists the functions it needs as references,
///
///     struct Upcalls {
///         /// The chat's turn has ended.
///         void (&settle_routine_run)(Core&, CoreState&, std::string_view chat_id);
///     };
///
/// and "core/service/upcalls.cpp" binds them. One that is left unbound does not compile.
struct UpcallTable {
    const StateUpcalls* state = nullptr;
    const deck::Upcalls* deck = nullptr;
    const sessions::Upcalls* sessions = nullptr;
    const follow_ups::Upcalls* follow_ups = nullptr;
    const readings::Upcalls* readings = nullptr;
    const agents::Upcalls* agents = nullptr;
    const claude::Upcalls* claude = nullptr;
    const codex::Upcalls* codex = nullptr;
    const antigravity::Upcalls* antigravity = nullptr;
};

}  // namespace pelko::inline state
