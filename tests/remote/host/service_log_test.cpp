#include "remote/host/service_log.h"

#include <gmock/gmock.h>

#include "base/json/value.h"
#include "tests/support/results.h"
#include "tests/support/scratch.h"

namespace pelko::host {
namespace {

// An error that the host logs may hold what a relay or a peer sent. The line reads as the same
// JSON, but nothing in it turns the line round, hides a part of it or breaks it for a reader.
TEST(ServiceLog, WritesUnseenCharactersAsEscapes) {
    const test::Scratch scratch;
    ServiceLog log(scratch.path());
    const std::string error = "evil\u202Etxt.exe \u200B\uFEFF line\u2028two \x7f\u009b \\n é";
    log.record("request", json::Object{{"error", error}});

    const std::string line = scratch.read("service.log");
    EXPECT_THAT(line, testing::HasSubstr(
                          R"(evil\u202etxt.exe \u200b\ufeff line\u2028two \u007f\u009b \\n é)"));
    EXPECT_THAT(line, testing::EndsWith("}\n"));
    const auto read = test::must(json::parse(line));
    EXPECT_EQ(read["error"].as_string(), error);
}

}  // namespace
}  // namespace pelko::host
