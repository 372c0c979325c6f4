/*
 * Answers HTTP requests from a table of methods, which tests fill with `respond` and read with
 * `calls`. Server and test share that table under one mutex, which is not held while a response is
 * sent.
 */
#include "tests/support/antigravity/language_server.h"

#include "base/text.h"
#include "tests/support/eventually.h"

namespace pelko::test {

ScriptedLanguageServer::ScriptedLanguageServer() = default;

void ScriptedLanguageServer::serve(Stream& connection) {
    std::string request;
    // Starts as a failure so that the loop reads at least once. The request counts as complete
    // when what follows its headers parses as JSON.
    Result<json::Value> body = fail("incomplete");
    while (!body) {
        const auto more = connection.read_some().value_or("");
        if (more.empty()) return;
        request += more;
        if (const auto halves = text::split_first(request, "\r\n\r\n"))
            body = json::parse(halves->after);
    }
    // The path "/a/b" calls the method "b".
    const auto name = text::split_last(text::words(request).at(1), "/")->after;

    std::unique_lock lock(mutex_);
    Method& method = methods_[std::string(name)];
    method.calls.push_back(*std::move(body));
    const auto response = fmt::format("HTTP/1.1 {} -\r\nContent-Length: {}\r\n\r\n{}",
                                      method.status, method.response.size(), method.response);
    // Status 0 marks a stalled method. The call is already recorded, and the connection is then
    // held until the client closes it.
    const bool stalls = method.status == 0;
    lock.unlock();
    if (stalls) return void(connection.read_all());
    (void)connection.write(response);
}

void ScriptedLanguageServer::respond(const std::string& method, int status, std::string body) {
    std::lock_guard lock(mutex_);
    methods_[method].status = status;
    methods_[method].response = std::move(body);
}

std::vector<json::Value> ScriptedLanguageServer::calls(const std::string& method) {
    std::lock_guard lock(mutex_);
    return methods_[method].calls;
}

json::Value ScriptedLanguageServer::call(const std::string& method, size_t index) {
    // Takes no lock itself, as `calls` locks the mutex on each try.
    if (!eventually([&] { return calls(method).size() > index; })) {
        throw std::runtime_error("no call of " + method);
    }
    return calls(method)[index];
}

}  // namespace pelko::test
