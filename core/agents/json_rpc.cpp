/*
 * Builds the JSON-RPC messages exchanged with an agent as compact JSON text and sorts parsed
 * incoming ones by kind. The builders put the same version member first, and matching a response
 * to a request builds on the sorting. Nothing here keeps state, so callers choose the ids and
 * remember which are open.
 */
#include "core/agents/json_rpc.h"

namespace pelko::agents {

namespace {

constexpr std::string_view version = "2.0";

}  // namespace

std::string jsonrpc_request_text(IdPlace place, uint64_t id, std::string_view method,
                                 json::Value params) {
    json::Object request{{"jsonrpc", version}};
    // Members are set in the order they are to be written, so exactly one of the two id lines
    // runs, on its side of the method.
    if (place == IdPlace::BeforeMethod) request.set("id", id);
    request.set("method", method);
    if (place == IdPlace::AfterMethod) request.set("id", id);
    request.set("params", std::move(params));
    return json::to_text(std::move(request));
}

std::string jsonrpc_notification_text(std::string_view method, json::Value params) {
    json::Object message{{"jsonrpc", version}, {"method", method}};
    if (!params.is_null()) message.set("params", std::move(params));
    return json::to_text(std::move(message));
}

std::string jsonrpc_result_text(const json::Value& id, json::Value result) {
    return json::to_text(
        json::Object{{"jsonrpc", version}, {"id", id}, {"result", std::move(result)}});
}

std::string jsonrpc_error_text(const json::Value& id, RpcError code, std::string_view message) {
    const json::Object error{{"code", std::to_underlying(code)}, {"message", message}};
    return json::to_text(json::Object{{"jsonrpc", version}, {"id", id}, {"error", error}});
}

// A null id counts as none: {"id":7,"result":{}} is a Response, while an error reply with a null
// id is Invalid.
RpcKind jsonrpc_kind(const json::Value& message) {
    const bool has_id = !message["id"].is_null();
    if (message["method"].is_string()) return has_id ? RpcKind::Request : RpcKind::Notification;
    return has_id ? RpcKind::Response : RpcKind::Invalid;
}

bool jsonrpc_answers(const json::Value& message, uint64_t id) {
    // The kind is checked first because the peer may number its own requests from the same range,
    // so an equal id alone does not make an answer. An error reply counts as one too.
    return jsonrpc_kind(message) == RpcKind::Response && message["id"].as_uint() == id;
}

}  // namespace pelko::agents
