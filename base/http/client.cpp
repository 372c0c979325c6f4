/*
 * Carries out HTTP requests on libcurl's multi interface while keeping the waiting out of libcurl.
 * A call to `send` borrows a `Driver` from the shared pool, and the `Driver` runs an `Exchange`,
 * which holds one request's handle, lists and partial response. The `Driver` alternates between a
 * step on a worker, where libcurl moves data and calls back into both objects, and a wait for the
 * sockets that libcurl named. Connections live in the `Driver`'s multi handle, so returning it to
 * the pool is what lets a later request reuse them.
 */
#include "base/http/client.h"

#include <unistd.h>

#include <map>
#include <mutex>

#include "base/channel.h"
#include "base/environment.h"
#include "base/http/curl.h"
#include "base/http/tls_library.h"
#include "base/runtime.h"
#include "base/utility.h"

namespace pelko::http {
namespace {

constexpr long upload_buffer_bytes = 512 * 1024;
constexpr size_t max_idle_drivers = 4;
constexpr auto longest_nap = 1s;

/// A handle of libcurl's, which its call `release` of `Curl` gives back.
template <class T, auto release>
using Owned = std::unique_ptr<T, decltype([](T* handle) { (curl().*release)(handle); })>;

/// Whether a header can be sent without changing the meaning of the request around it.
bool is_sendable(const Header& header) {
    // The byte is unsigned so that UTF-8 bytes such as 0xC3 are not negative and taken for control
    // characters. CR and LF are refused, since they would end the header and begin another line.
    const auto is_control = [](unsigned char c) { return (c < ' ' && c != '\t') || c == 0x7F; };
    return std::ranges::none_of(header.name, is_control) &&
           std::ranges::none_of(header.value, is_control);
}

/// One request on its way, with all that libcurl points to meanwhile.
class Exchange {
public:
    // The request is held by reference and must outlive the exchange. `isolate` has to come after
    // the protocol options, which it overrides.
    explicit Exchange(const Request& request) : request_(request) {
        set(CURLOPT_URL, request.url.c_str());
        set(CURLOPT_PROTOCOLS_STR, "http,https");
        set(CURLOPT_REDIR_PROTOCOLS_STR, request.url.starts_with("http:") ? "http,https" : "https");
        set(CURLOPT_FOLLOWLOCATION, long(request.max_redirects > 0));
        set(CURLOPT_MAXREDIRS, long(request.max_redirects));
        set(CURLOPT_NOSIGNAL, 1L);
        set(CURLOPT_QUICK_EXIT, 1L);  // Giving up must not wait for a name that is being resolved.
        set(CURLOPT_ERRORBUFFER, error_text_.data());
        set(CURLOPT_WRITEFUNCTION, &Exchange::on_body);
        set(CURLOPT_WRITEDATA, this);
        if (auto file = environment_variable("SSL_CERT_FILE")) set(CURLOPT_CAINFO, file->c_str());
        set_method_and_body();
        set_headers();
        if (request.isolated) isolate();
        if (request.pin) pin(*request.pin);
    }
    Exchange(const Exchange&) = delete;

    CURL* handle() const { return easy_.get(); }

    // A callback's own failure comes first, because libcurl reports just a general read or write
    // error for it. A sink that wanted no more also makes libcurl fail, but that still counts as a
    // response.
    Result<Response> finish(CURLcode code) {
        if (failure_) return std::unexpected(*failure_);
        if (code != CURLE_OK && !sink_had_enough_) {
            return fail(error_text_[0] ? error_text_.data() : curl().easy_strerror(code));
        }
        long status = 0;
        curl().easy_getinfo(handle(), CURLINFO_RESPONSE_CODE, &status);
        const char* address = nullptr;
        curl().easy_getinfo(handle(), CURLINFO_PRIMARY_IP, &address);
        return Response{.status = int(status),
                        .body = std::move(body_),
                        .remote_address = address ? address : ""};
    }

private:
    // The call is variadic and converts nothing, so a value must arrive in the type that the
    // option reads: `long` for flags and numbers, `curl_off_t` for large sizes.
    void set(CURLoption option, auto value) { curl().easy_setopt(handle(), option, value); }

    void set_method_and_body() {
        // A file is read piece by piece in `on_read`, and libcurl keeps only a pointer to a text.
        // Both kinds of option imply a method, which the custom request at the end replaces.
        if (const auto* file = std::get_if<FileBody>(&request_.body)) {
            set(CURLOPT_UPLOAD, 1L);
            set(CURLOPT_INFILESIZE_LARGE, curl_off_t(file->size));
            set(CURLOPT_UPLOAD_BUFFERSIZE, upload_buffer_bytes);
            set(CURLOPT_READFUNCTION, &Exchange::on_read);
            set(CURLOPT_READDATA, this);
            set(CURLOPT_SEEKFUNCTION, &Exchange::on_seek);
            set(CURLOPT_SEEKDATA, this);
        } else if (const auto* text = std::get_if<std::string>(&request_.body)) {
            set(CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(text->size()));
            set(CURLOPT_POSTFIELDS, text->data());
        } else if (request_.method == "POST") {
            set(CURLOPT_POSTFIELDS, "");
        }
        set(CURLOPT_CUSTOMREQUEST, request_.method.c_str());
    }

    void isolate() {
        set(CURLOPT_PROTOCOLS_STR, "https");
        set(CURLOPT_REDIR_PROTOCOLS_STR, "https");
        set(CURLOPT_NOPROXY, "*");
        set(CURLOPT_FRESH_CONNECT, 1L);
        set(CURLOPT_FORBID_REUSE, 1L);
        // This refuses a length that the server declares; a body without one is measured in
        // `on_body` as it arrives.
        if (!request_.body_sink) set(CURLOPT_MAXFILESIZE_LARGE, curl_off_t(request_.body_limit));
    }

    void pin(const Request::Pin& pin) {
        std::string addresses;
        // Host `h`, port 443 and the addresses `a` and `b::1` give `h:443:a,[b::1]`. The brackets
        // keep an IPv6 address's colons apart from those between the fields.
        for (const auto& address : pin.addresses) {
            if (!addresses.empty()) addresses += ',';
            addresses += address.find(':') == std::string::npos ? address : "[" + address + "]";
        }
        pins_.reset(curl().slist_append(
            nullptr, fmt::format("{}:{}:{}", pin.host, pin.port, addresses).c_str()));
        set(CURLOPT_RESOLVE, pins_.get());
    }

    void set_headers() {
        // A name without a value takes back a header that libcurl would add by itself.
        curl_slist* list = curl().slist_append(nullptr, "Expect:");
        list = curl().slist_append(list, "Content-Type:");
        if (request_.isolated) list = curl().slist_append(list, "Accept:");
        for (const auto& [name, value] : request_.headers) {
            list = curl().slist_append(list, fmt::format("{}: {}", name, value).c_str());
        }
        headers_.reset(list);
        set(CURLOPT_HTTPHEADER, list);
    }

    static size_t on_body(char* data, size_t, size_t size, Exchange* self) {
        if (self->request_.body_sink) {
            self->sink_had_enough_ = !self->request_.body_sink({data, size});
        } else if (self->body_.size() + size > self->request_.body_limit) {
            // With a limit of 10 and 8 bytes held, a piece of 2 is kept and one of 3 fails before
            // it is stored.
            self->failure_ = Error{"the response is too large", EMSGSIZE};
        } else {
            self->body_.append(data, size);
        }
        return self->sink_had_enough_ || self->failure_ ? CURL_WRITEFUNC_ERROR : size;
    }

    static size_t on_read(char* buffer, size_t, size_t capacity, Exchange* self) {
        const auto& [file, size] = std::get<FileBody>(self->request_.body);
        // With a size of 10 and 8 bytes sent, at most 2 are asked for, even if the file has grown.
        // At 10 nothing is wanted, and the 0 returned tells libcurl that the body is complete.
        const size_t wanted = std::min<uint64_t>(capacity, size - self->file_offset_);
        const ssize_t count = pread(file.get(), buffer, wanted, off_t(self->file_offset_));
        if (count < 0 || (count == 0 && wanted > 0)) {
            self->failure_ = count < 0 ? fail_errno().error() : Error{"the file ended early"};
            return CURL_READFUNC_ABORT;
        }
        self->file_offset_ += count;
        return count;
    }

    /// libcurl starts over when a kept connection turns out to be dead.
    static int on_seek(Exchange* self, curl_off_t offset, int) {
        self->file_offset_ = offset;
        return CURL_SEEKFUNC_OK;
    }

    const Request& request_;
    Owned<curl_slist, &Curl::slist_free_all> headers_;
    Owned<curl_slist, &Curl::slist_free_all> pins_;
    std::array<char, CURL_ERROR_SIZE> error_text_{};
    // Declared after the lists and the error buffer, so that the handle is released before what it
    // points to.
    Owned<CURL, &Curl::easy_cleanup> easy_{curl().easy_init()};
    uint64_t file_offset_ = 0;
    std::string body_;
    bool sink_had_enough_ = false;
    std::optional<Error> failure_;
};

/// Runs one exchange at a time and keeps its connection. libcurl's steps (TLS, file reads) are
/// taken on a worker; the waits between them are the runtime's, and so can be cancelled.
class Driver {
public:
    Driver() {
        keep_tls_library_past_exit();
        [[maybe_unused]] static const CURLcode initialised =
            curl().global_init(CURL_GLOBAL_DEFAULT);
        multi_.reset(curl().multi_init());
        curl().multi_setopt(multi_.get(), CURLMOPT_SOCKETFUNCTION, &Driver::on_socket);
        curl().multi_setopt(multi_.get(), CURLMOPT_SOCKETDATA, this);
    }
    Driver(const Driver&) = delete;

    Result<Response> run(const Request& request) {
        Exchange exchange(request);
        curl().multi_add_handle(multi_.get(), exchange.handle());
        // Declared after the exchange, so that the handle leaves the multi handle before it is
        // released, also when an exception leaves the loop early.
        Finally detach([&] { curl().multi_remove_handle(multi_.get(), exchange.handle()); });
        while (true) {
            if (auto code = run_blocking([&] { return step(); })) return exchange.finish(*code);
            wait_for_work();
        }
    }

private:
    static int on_socket(CURL*, curl_socket_t socket, int interest, Driver* self, void*) {
        if (interest == CURL_POLL_REMOVE) {
            self->interests_.erase(socket);
        } else {
            self->interests_[socket] = interest;
        }
        return 0;
    }

    /// Does all that can be done without waiting. Gives the outcome once there is one.
    std::optional<CURLcode> step() {
        int count = 0;
        // The loop walks a copy, because libcurl calls `on_socket` during the action and that
        // changes `interests_`. The event mask 0 lets libcurl find out for itself what the socket
        // is ready for.
        for (const auto& [socket, interest] : std::map(interests_)) {
            curl().multi_socket_action(multi_.get(), socket, 0, &count);
        }
        // Starts a transfer that was just added and has no socket yet, and runs the timers that
        // are due.
        curl().multi_socket_action(multi_.get(), CURL_SOCKET_TIMEOUT, 0, &count);
        const CURLMsg* done = curl().multi_info_read(multi_.get(), &count);
        return done ? std::optional(done->data.result) : std::nullopt;
    }

    void wait_for_work() {
        long due_in_ms = -1;
        curl().multi_timeout(multi_.get(), &due_in_ms);
        // The fixed nap applies only where libcurl names no deadline (-1); a deadline of 5000 ms
        // is used as it is, though longer.
        const Duration nap = due_in_ms < 0 ? Duration(longest_nap) : due_in_ms * 1ms;

        // Declared before the watchers, which refer to it and so must be gone first.
        Signal ready;
        TaskGroup watchers;
        const auto watch = [&](void (*wait)(int), int socket) {
            watchers.spawn("http socket", [&ready, wait, socket] {
                wait(socket);
                ready.raise();
            });
        };
        for (const auto& [socket, interest] : interests_) {
            if (interest & CURL_POLL_IN) watch(wait_readable, socket);
            if (interest & CURL_POLL_OUT) watch(wait_writable, socket);
        }
        with_timeout(nap, [&] { ready.wait(); });
    }

    // Outlives `multi_`, whose cleanup closes kept connections and may still call `on_socket`.
    std::map<curl_socket_t, int> interests_;
    Owned<CURLM, &Curl::multi_cleanup> multi_;
};

}  // namespace

struct Client::Pool {
    std::unique_ptr<Driver> take() {
        std::lock_guard lock(mutex);
        if (idle.empty()) return std::make_unique<Driver>();
        auto driver = std::move(idle.back());
        idle.pop_back();
        return driver;
    }

    void put_back(std::unique_ptr<Driver> driver) {
        std::lock_guard lock(mutex);
        // This limits the drivers kept, not those in use: if six come back to an empty pool, four
        // stay and two are destroyed.
        if (idle.size() < max_idle_drivers) idle.push_back(std::move(driver));
    }

    std::mutex mutex;
    std::vector<std::unique_ptr<Driver>> idle;
};

Client::Client() : pool_(std::make_shared<Pool>()) {}

Result<Response> Client::send(const Request& request) const {
    if (!std::ranges::all_of(request.headers, is_sendable)) return fail("invalid header value");
    // Has to succeed before `take`, since making a `Driver` calls `curl()`, which throws without
    // the library.
    TRY(load_curl());
    auto driver = pool_->take();
    auto response = with_timeout(request.timeout, [&] { return driver->run(request); });
    // The driver is not put back but destroyed, so that a transfer cut off midway leaves nothing
    // to a later request. Other failures do return it.
    if (!response) return std::unexpected(Error{"timed out", ETIMEDOUT});
    pool_->put_back(std::move(driver));
    return *std::move(response);
}

}  // namespace pelko::http
