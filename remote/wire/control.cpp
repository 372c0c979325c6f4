/*
 * Converts the control requests and the host's status answer to and from JSON. A request travels
 * under its name in request_names, whose positions are the variant's indices, so reading turns a
 * name into an alternative and writing turns the index back into a name. On reading, the
 * alternative has to be chosen first and filled afterwards, because the type that the variant
 * holds decides what data is expected. The status is a plain record, with one check on its folder
 * before it becomes text.
 */
#include "remote/wire/control.h"

#include <array>
#include <type_traits>
#include <utility>

#include "base/json/form.h"
#include "base/text.h"

namespace pelko::wire {

namespace control {

// ApprovePhone is the only request with two members, so its data is an object and needs a form of
// its own. It stands in namespace control, where argument-dependent lookup on
// json::Tag<ApprovePhone> can find it.
static json::Form json_form(json::Tag<ApprovePhone>) {
    return json::record("variant Request::ApprovePhone",
                        json::required("code", &ApprovePhone::code),
                        json::required("words", &ApprovePhone::words));
}

}  // namespace control

namespace {

/// In the order of the alternatives.
constexpr auto request_names = std::to_array<std::string_view>({"Status",
                                                                "Diagnostics",
                                                                "Health",
                                                                "StartJoin",
                                                                "PollJoin",
                                                                "ConfirmJoin",
                                                                "CancelJoin",
                                                                "Enable",
                                                                "Invite",
                                                                "PollPhone",
                                                                "ApprovePhone",
                                                                "Probe",
                                                                "Leave",
                                                                "Stop",
                                                                "StopForUpdate",
                                                                "UpdateResult",
                                                                "Update"});
// Compares only the counts. Two swapped names would still compile, and each request would then be
// read and written as the other, so a new name must go at the index of its alternative.
static_assert(request_names.size() == std::variant_size_v<ControlRequest::variant>);

/// What stands under a request's name: its only member, or else the request itself.
template <class Request>
auto& data_of(Request& request) {
    if constexpr (requires { request.words; }) {
        return request;
    } else {
        // The binding refers into the request, so the returned reference stays valid as long as
        // the request does. It compiles for exactly one member, which is why callers test for an
        // empty type first.
        auto& [member] = request;
        return member;
    }
}

// Tries the names in turn, with the index as a template argument because emplace needs it at
// compile time. "PollJoin" fails to match at 0 to 3 and is chosen at 4. An unknown name runs on to
// index 17 and fails with the request unchanged.
template <size_t index = 0>
bool choose_request(json::Reader& reader, std::string_view name, ControlRequest& request) {
    if constexpr (index == request_names.size()) {
        return reader.fail(fmt::format("unknown variant `{}`, expected one of `{}`",
                                       name,
                                       text::join(request_names, "`, `")));
    } else {
        if (name != request_names[index]) return choose_request<index + 1>(reader, name, request);
        request.emplace<index>();
        return true;
    }
}

// Goes by the type, not the value: an Update without a version still has data, so its bare name is
// refused.
bool has_data(const ControlRequest& request) {
    return std::visit([]<class Request>(const Request&) { return !std::is_empty_v<Request>; },
                      request);
}

bool read_data(json::Reader& reader, ControlRequest& request) {
    return std::visit(
        [&]<class Request>(Request& chosen) {
            // Inside an object, a request without members takes null as its data, so
            // {"Status":null} reads the same as "Status".
            if constexpr (std::is_empty_v<Request>) {
                return reader.take_null() || reader.fail_type("unit");
            } else {
                return json::read(reader, data_of(chosen));
            }
        },
        request);
}

/// A request is its bare name or, when it has data, an object whose one member has that name.
bool read_control_request(json::Reader& reader, ControlRequest& request) {
    std::string_view name;
    if (reader.peek() == json::Kind::String) {
        if (!reader.read_string(name) || !choose_request(reader, name, request)) return false;
        return !has_data(request) ||
               reader.fail(fmt::format("the request `{}` lacks its data", name));
    }
    if (!reader.begin_object("string or map")) return false;
    // The order matters: choose_request sets the alternative that read_data then fills. The last
    // next_member refuses a second key, as in {"Stop":null,"Leave":null}, and an empty object
    // already stops at the first.
    const bool has_one_member = reader.next_member(name) && choose_request(reader, name, request) &&
                                read_data(reader, request) && !reader.next_member(name);
    return has_one_member ? reader.ok() : reader.fail_value("map", "map with a single key");
}

void write_control_request(json::Writer& writer, const ControlRequest& request) {
    const std::string_view name = request_names[request.index()];
    std::visit(
        [&]<class Request>(const Request& chosen) {
            // Status becomes "Status", while a PollJoin with code "x" becomes {"PollJoin":"x"},
            // without naming the member code.
            if constexpr (std::is_empty_v<Request>) {
                writer.string(name);
            } else {
                writer.begin_object();
                json::write_member(writer, name, data_of(chosen));
                writer.end_object();
            }
        },
        request);
}

}  // namespace

// An absent folder skips the check. A folder that is not UTF-8 ends the call before any JSON is
// made.
Result<std::string> host_status_text(const HostStatus& status) {
    if (status.folder && !text::is_valid_utf8(*status.folder)) {
        return fail("path contains invalid UTF-8 characters");
    }
    return json::to_text(status);
}

json::Form json_form(json::Tag<ControlRequest>) {
    return json::custom<ControlRequest, read_control_request, write_control_request>();
}

// The fields are told apart by position, card_id first and reply second, so reordering them
// changes the format.
json::Form json_form(json::Tag<PhoneTest>) {
    return json::tuple<PhoneTest, &PhoneTest::card_id, &PhoneTest::reply>();
}

// The three std::optional fields are defaulted and the others required. A field added to
// HostStatus is carried only once it is listed here.
json::Form json_form(json::Tag<HostStatus>) {
    return json::record("Status",
                        json::required("remote", &HostStatus::remote),
                        json::required("name", &HostStatus::name),
                        json::defaulted("folder", &HostStatus::folder),
                        json::required("pid", &HostStatus::pid),
                        json::required("supervised", &HostStatus::supervised),
                        json::required("version", &HostStatus::version),
                        json::required("busy", &HostStatus::busy),
                        json::defaulted("update", &HostStatus::update),
                        json::required("warnings", &HostStatus::warnings),
                        json::required("config_hash", &HostStatus::config_hash),
                        json::defaulted("phone_test", &HostStatus::phone_test));
}

}  // namespace pelko::wire
