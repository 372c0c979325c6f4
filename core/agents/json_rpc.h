#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json/value.h"

/// JSON-RPC 2.0 as agents speak it on their standard streams: one compact object a line. The lines
/// made here have no line break yet.
namespace pelko::agents {

enum class RpcError : int { MethodNotFound = -32601, InvalidParams = -32602 };

/// Where a request names its id. The two peers were specified apart, and each is answered in its
/// own order: Codex's app-server with the id before the method, agy's ACP after it.
enum class IdPlace : uint8_t { BeforeMethod, AfterMethod };

std::string jsonrpc_request_text(IdPlace place, uint64_t id, std::string_view method,
                                 json::Value params);
/// Null parameters are left out.
std::string jsonrpc_notification_text(std::string_view method, json::Value params = nullptr);
/// Answers to the peer's requests, whose ids go back unchanged.
std::string jsonrpc_result_text(const json::Value& id, json::Value result);
std::string jsonrpc_error_text(const json::Value& id, RpcError code, std::string_view message);

enum class RpcKind : uint8_t { Request, Notification, Response, Invalid };

/// Told by the members "method" and "id" alone, since not every peer sends "jsonrpc".
RpcKind jsonrpc_kind(const json::Value& message);

/// Whether the message is the response to our request with that id.
bool jsonrpc_answers(const json::Value& message, uint64_t id);

}  // namespace pelko::agents
