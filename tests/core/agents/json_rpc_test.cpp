/*
 * Compares the text from the JSON-RPC writers with exact strings, so the order of members counts
 * as well as their values.
 */
#include "core/agents/json_rpc.h"

#include <gtest/gtest.h>

namespace pelko::agents {
namespace {

TEST(JsonRpc, WritesEachMessageWithItsMembersInTheAgreedOrder) {
    // An id keeps its type: 7 is written as a number, "f" as a string. A notification has no id,
    // and without params it leaves that member out, while an empty object given as params is still
    // written as {}.
    const std::pair<std::string, std::string> cases[] = {
        {jsonrpc_request_text(IdPlace::AfterMethod, 7, "session/new", json::Object{{"cwd", "/p"}}),
         R"({"jsonrpc":"2.0","method":"session/new","id":7,"params":{"cwd":"/p"}})"},
        {jsonrpc_request_text(IdPlace::BeforeMethod, 1, "initialize", json::Object{}),
         R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})"},
        {jsonrpc_notification_text("initialized"), R"({"jsonrpc":"2.0","method":"initialized"})"},
        {jsonrpc_notification_text("session/cancel", json::Object{{"sessionId", "s"}}),
         R"({"jsonrpc":"2.0","method":"session/cancel","params":{"sessionId":"s"}})"},
        {jsonrpc_result_text("f", json::Object{}), R"({"jsonrpc":"2.0","id":"f","result":{}})"},
        {jsonrpc_error_text(3, RpcError::MethodNotFound, "No"),
         R"({"jsonrpc":"2.0","id":3,"error":{"code":-32601,"message":"No"}})"},
    };
    for (const auto& [written, expected] : cases) EXPECT_EQ(written, expected);
}

}  // namespace
}  // namespace pelko::agents
