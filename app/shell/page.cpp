/*
 * Carries calls, replies and events between one window's page and the application's commands. A
 * call arrives as text that begins with the page's secret, is parsed and dispatched, and its reply
 * is posted back under the same id. Raw bytes travel apart, through on_request, and wait in
 * bytes_in_transit_ under the call's id: the page leaves a body there before its call, and respond
 * leaves a reply there for the page to fetch.
 */
#include "app/shell/page.h"

#include "app/commands/unreadable_calls.h"
#include "base/encoding.h"
#include "base/ids.h"
#include "base/json/lone_surrogates.h"
#include "base/text.h"

namespace pelko::shell {
namespace {

constexpr size_t secret_bytes = 16;

constexpr std::string_view bridge_script =
#include "app/shell/page_bridge.js.inc"
    ;

}  // namespace

// window_ is declared last, so the label, the secret and the byte store exist before open_window
// uses them and hands this object out to receive events.
Page::Page(const PageServices& services, std::string label, platform::WindowOptions options,
           std::function<void()> on_close_request)
    : services_(services),
      label_(std::move(label)),
      secret_(to_hex(random_bytes(secret_bytes))),
      on_close_request_(std::move(on_close_request)),
      window_(open_window(std::move(options))) {}

platform::Window& Page::open_window(platform::WindowOptions options) {
    json::Object settings{
        {"secret", secret_}, {"label", label_}, {"capabilities", services_.capabilities}};
    if (services_.time_locale) settings.set("timeLocale", *services_.time_locale);
    options.start_script =
        fmt::format("{}\nreturn connect({});", bridge_script, json::to_text(json::Value(settings)));
    return services_.desktop.open_window(options, *this);
}

void Page::emit(std::string_view event, std::string_view payload) {
    deliver(event, payload);
    if (services_.listener) services_.listener(event, payload);
}

// Both texts go in as they are, so the payload must already be JSON, such as null or the result of
// json::quoted, and the event's name must need no escaping.
void Page::deliver(std::string_view event, std::string_view payload) {
    window_.post_message(fmt::format(R"({{"event":"{}","payload":{}}})", event, payload));
}

void Page::update_capabilities(const json::Object& capabilities) {
    window_.post_message(
        fmt::format(R"({{"capabilities":{}}})", json::to_text(json::Value(capabilities))));
}

// An address of the origin, the secret and 7 belongs to call 7: with a body it leaves bytes,
// without one it fetches them. Any other address is looked up among the assets.
Result<platform::PageResponse> Page::on_request(platform::PageRequest request) {
    const auto call =
        text::strip_prefix(request.address, fmt::format("{}/{}/", page_origin, secret_));
    const auto id = text::parse_number<uint32_t>(call.value_or(""));
    if (!id) return serve_asset(services_.assets, request.address);

    platform::PageResponse response{.content_type = "application/octet-stream"};
    if (request.body) {
        leave_bytes(*id, *std::move(request.body));
    } else if (auto bytes = take_bytes(*id)) {
        response.body = *std::move(bytes);
    } else {
        return fail("these bytes were fetched before");
    }
    return response;
}

void Page::on_message(std::string text) {
    const auto body = text::strip_prefix(text, secret_);
    if (!body) return;
    const auto message = json::parse(*body);
    if (!message) {
        // The id is sought even in text that does not parse, so that the page's call ends with an
        // error. Without an id there is nothing to address a reply to, and the message is dropped.
        const auto id = commands::unreadable_call_id(*body);
        if (const auto number = id ? id->as_uint() : std::nullopt) {
            respond(uint32_t(*number), fail(std::string(json::lone_surrogate_refusal)));
        }
        return;
    }
    const auto id = uint32_t((*message)["id"].as_uint().value_or(0));
    // The callback keeps `this`, so the page must still exist when the reply comes.
    services_.commands.dispatch(read_call(id, *message), [this, id](commands::Reply reply) {
        respond(id, std::move(reply));
    });
}

commands::Call Page::read_call(uint32_t id, const json::Value& message) {
    commands::Call call{.name = std::string(message["command"].string_or()),
                        .arguments = message["args"],
                        .body = take_bytes(id),
                        .window = label_};
    // Names are stored in lower case, so readers must look them up that way; of two that differ
    // only in case, the later one stays.
    for (const auto& [header, value] : message["headers"].members()) {
        call.headers[text::ascii_lower(header)] = value.string_or();
    }
    call.send_to_channel = [this](uint32_t channel, const std::string& payload) {
        window_.post_message(fmt::format(R"({{"channel":{},"payload":{}}})", channel, payload));
    };
    call.close_channel = [this](uint32_t channel) {
        window_.post_message(fmt::format(R"({{"channel":{},"end":true}})", channel));
    };
    return call;
}

// Call 7 gets {"id":7,"ok":...}, or "error" or "bytes" in place of "ok". A failure's message is
// plain text and is quoted here, while an ErrorObject already holds JSON.
void Page::respond(uint32_t id, commands::Reply reply) {
    std::string outcome;
    if (!reply) {
        outcome = R"("error":)" + json::quoted(reply.error().message);
    } else if (const auto* error = std::get_if<commands::ErrorObject>(&*reply)) {
        outcome = R"("error":)" + error->text;
    } else if (auto* raw = std::get_if<commands::Bytes>(&*reply)) {
        // Stored before the message goes out, or the page could ask for the bytes before they are
        // there.
        leave_bytes(id, std::move(raw->bytes));
        outcome = R"("bytes":true)";
    } else {
        outcome = R"("ok":)" + std::get<commands::JsonText>(*reply).text;
    }
    window_.post_message(fmt::format(R"({{"id":{},{}}})", id, outcome));
}

void Page::leave_bytes(uint32_t id, std::string bytes) {
    std::lock_guard lock(mutex_);
    bytes_in_transit_[id] = std::move(bytes);
}

std::optional<std::string> Page::take_bytes(uint32_t id) {
    std::lock_guard lock(mutex_);
    auto entry = bytes_in_transit_.extract(id);
    if (!entry) return std::nullopt;
    return std::move(entry.mapped());
}

}  // namespace pelko::shell
