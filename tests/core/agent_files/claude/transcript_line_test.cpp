#include "core/agent_files/claude/transcript_line.h"

#include <gmock/gmock.h>

#include "base/files.h"
#include "base/text.h"

namespace pelko::claude_files {
namespace {

// The real Claude Code keeps a refusal's message as the user wrote it, quotes, backslashes, line
// breaks, tabs, controls and characters beyond ASCII among them.
TEST(TranscriptLine, ARefusalsResultHoldsTheNoteAsTheUserWroteIt) {
    const auto line = files::read(Path(PELKO_DENIED_NOTE)).value();
    const std::string note =
        "Say \"no\" to C:\\temp\\new\nthen\ta tab, naïve 🙂 e\u0301 \u2764\uFE0F zwsp[\u200B] "
        "cr[\r] esc[\x1b] nbsp[\u00A0] end.";
    json::Parser parser;
    const auto record = parse_transcript_line(line, parser);
    EXPECT_TRUE(tool_result_holds(record, note));
    EXPECT_FALSE(tool_result_holds(record, text::replace_all(note, "\"", "\\\"")));
}

}  // namespace
}  // namespace pelko::claude_files
