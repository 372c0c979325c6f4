/*
 * Builds the Codex rollout records and the readable item lists that the tests of this folder
 * compare. The records are JSON lines made with the helpers of rollout_lines.h, so they can be
 * joined into a rollout with +.
 */
#pragma once

#include <gmock/gmock.h>
#include <zstd.h>

#include "base/json/codec.h"
#include "core/records/thread.h"
#include "tests/support/rollout_lines.h"
#include "tests/support/scratch.h"

namespace pelko::codex_files {

using namespace test::rollout;
using testing::ElementsAre;
using testing::IsEmpty;

// ZSTD_compressBound gives room for the worst case; the string then shrinks to the bytes really
// written.
inline std::string compressed(std::string_view text) {
    std::string packed(ZSTD_compressBound(text.size()), '\0');
    packed.resize(ZSTD_compress(packed.data(), packed.size(), text.data(), text.size(), 1));
    return packed;
}

/// "user: Hello", with a task list's texts in brackets.
inline std::vector<std::string> shown(const std::vector<ThreadItem>& items) {
    std::vector<std::string> lines;
    for (const auto& item : items) {
        auto& line = lines.emplace_back(fmt::format("{}: {}", json::name_of(item.role), item.text));
        for (const auto& task : item.tasks.value_or(std::vector<AgentTask>())) {
            line += fmt::format(" [{}]", task.text);
        }
    }
    return lines;
}

// An empty step makes a plan without steps, which clears the task list. The step goes into the
// JSON as it is, so it must not need escaping.
inline std::string plan(std::string_view step) {
    return call(
        "update_plan", "p",
        step.empty() ? R"({"plan":[]})" : fmt::format(R"({{"plan":[{{"step":"{}"}}]}})", step));
}

/// One of Codex's blocking questions, and the answer that the user gave it at `at`.
inline std::string question_answered(std::string_view at) {
    // The call and its output belong together by the id "c1"; `at` dates the output.
    return call("request_user_input", "c1",
                R"({"questions":[{"id":"a","question":"Colour?","options":["Red"]}]})") +
           record("response_item",
                  {{"type", "function_call_output"},
                   {"call_id", "c1"},
                   {"output", R"({"answers":{"a":{"answers":["Red"]}}})"}},
                  at);
}

}  // namespace pelko::codex_files
