#pragma once

#include <functional>
#include <string>

#include "base/descriptor.h"
#include "base/runtime.h"
#include "base/stream.h"

namespace pelko::test {

/// Listens on 127.0.0.1 and hands each connection to `serve`, in a task of its own, until it is
/// destroyed. The connection closes when `serve` returns.
class LoopbackServer {
public:
    explicit LoopbackServer(std::function<void(Stream&)> serve);

    /// "127.0.0.1:<port>".
    const std::string& address() const { return address_; }
    /// "http://127.0.0.1:<port>". Clients are told to reach it without a proxy.
    std::string url() const { return "http://" + address_; }

private:
    std::function<void(Stream&)> serve_;
    Descriptor listener_;
    std::string address_;
    TaskGroup tasks_;
};

}  // namespace pelko::test
