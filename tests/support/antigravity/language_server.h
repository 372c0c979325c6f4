#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/json/value.h"
#include "tests/support/loopback_server.h"

namespace pelko::test {

/// Stands in for the Antigravity editor's language server, on loopback. A method that was given no
/// response gets an empty object.
class ScriptedLanguageServer {
public:
    ScriptedLanguageServer();

    const std::string& address() const { return server_.address(); }

    void respond(const std::string& method, int status, std::string body = "{}");
    /// Calls of the method are taken, and never answered.
    void stall(const std::string& method) { respond(method, 0); }

    /// The bodies of the method's calls so far.
    std::vector<json::Value> calls(const std::string& method);
    /// Waits for the method's call of that index.
    json::Value call(const std::string& method, size_t index = 0);

private:
    struct Method {
        int status = 200;
        std::string response = "{}";
        std::vector<json::Value> calls;
    };

    void serve(Stream& connection);

    std::mutex mutex_;
    std::map<std::string, Method> methods_;
    LoopbackServer server_{[this](Stream& connection) { serve(connection); }};
};

}  // namespace pelko::test
