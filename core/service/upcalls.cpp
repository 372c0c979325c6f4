#include "core/service/upcalls.h"

#include "core/agents/codex/question_book.h"
#include "core/agents/codex/upcalls.h"
#include "core/chats/thread_view.h"
#include "core/replies/follow_ups.h"
#include "core/state/upcalls.h"

namespace pelko::service {

UpcallTable connect_upcalls() {
    static constexpr codex::Upcalls codex{.chat_thread_refresh = chats::chat_thread_refresh};
    static constexpr StateUpcalls state{.save_codex_questions = codex::save_codex_questions,
                                        .chat_follow_ups_view = replies::chat_follow_ups_view};

    UpcallTable table;
    table.codex = &codex;
    table.state = &state;
    return table;
}

}  // namespace pelko::service
