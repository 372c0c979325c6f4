#pragma once

#include <string>
#include <string_view>

#include "core/state/core_state.h"

/// A chat's question book tells what became of the questions of one turn, so that after a restart
/// each comes back to where it was, and an answered one not at all.
namespace pelko::codex {

enum class QuestionPlace { Done, InDeck, Skipped };

void file_codex_question(Store& store, const std::string& chat_id, const std::string& turn,
                         const QuestionKey& key, QuestionPlace place, Timestamp now);

/// Files each of the chat's open questions by where its card is.
void file_open_questions(CoreState& state, const std::string& chat_id, Timestamp now);

/// Adds to what is being saved: the questions' reminders, and the texts on their way to Codex. The
/// answers that wait for Codex's next step are saved as the record's entries that they are.
void save_codex_questions(const CoreState& state, Persisted& saved);

}  // namespace pelko::codex
