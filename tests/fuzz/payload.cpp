// The reading of what another device sends, once its envelope is open.

#include "remote/wire/payload.h"

#include "base/json/codec.h"
#include "tests/fuzz/fuzz.h"

namespace pelko::fuzz {

void try_input(std::string_view input) {
    auto sent = json::parse(input);
    if (!sent) return;
    json::Value inner = json::Object{{"payload", std::move(*sent)}};
    wire::normalize_inner_payload(inner);

    const auto payload = json::from_value<wire::Payload>(inner["payload"], json::Source::Buffered);
    if (!payload) return require(!payload.error().message.empty(), "a failure has its reason");
    require(json::from_text<wire::Payload>(json::to_text(*payload)) == *payload,
            "what was read can be sent on and read again");
}

}  // namespace pelko::fuzz
