#include "core/service/upcalls.h"

#include "core/agents/codex/question_book.h"
#include "core/state/upcalls.h"

namespace pelko::service {

UpcallTable connect_upcalls() {
    static constexpr StateUpcalls state{.save_codex_questions = codex::save_codex_questions};

    UpcallTable table;
    table.state = &state;
    return table;
}

}  // namespace pelko::service
