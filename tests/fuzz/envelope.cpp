// Opening an envelope and reading its payload. No fuzzer can forge a signature or a box, so the
// input is signed as a member's header, and also sealed as the content of a member's box.

#include "remote/crypto/envelope.h"

#include "base/encoding.h"
#include "base/json/codec.h"
#include "tests/fuzz/fuzz.h"

namespace pelko::fuzz {
namespace {

using namespace crypto;

/// One device that writes to itself, with fixed keys so that the seeds can name it.
struct Setting {
    DeviceKeys keys{.signing = SigningKey(SecretKey{{1}}), .box = BoxKey(SecretKey{{2}})};
    PublicDevice device = public_device_of_keys(keys);
    Membership membership{.account = "a", .members = {{device.id, device}}};
};

const Setting& setting() {
    static const Setting fixed;
    return fixed;
}

std::string header_around(std::string_view content) {
    const auto& [keys, device, membership] = setting();
    const std::string box = keys.box.seal(keys.box.public_key(), BoxNonce{}, content).value();
    return json::to_text(EnvelopeHeader{.id = "e",
                                        .account = membership.account,
                                        .from = device.id,
                                        .to = device.id,
                                        .nonce = encode(BoxNonce{}),
                                        .box = to_base64(box, Base64::UrlUnpadded)});
}

void try_header(const std::string& header) {
    const auto& [keys, device, membership] = setting();
    const std::string signature = sign_with_context(keys, SignContext::Envelope, header);
    const auto inner = open_envelope(keys, membership, {header, signature});
    if (!inner) return;
    require(inner->from == device.id && inner->to == device.id,
            "only what is addressed to us opens");
    require(json::from_text<wire::Payload>(json::to_text(inner->payload)) == inner->payload,
            "a payload that was read can be sent on");
}

}  // namespace

void try_input(std::string_view input) {
    try_header(std::string(input));
    try_header(header_around(input));
}

}  // namespace pelko::fuzz
