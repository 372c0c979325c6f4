// Opening an envelope that brings another computer's deck, beside decoding and opening its box
// alone: what is left is reading the header and the content.

#include <cstdlib>

#include "base/encoding.h"
#include "base/json/codec.h"
#include "bench/support/busy_user.h"
#include "bench/support/measure.h"
#include "remote/crypto/envelope.h"

namespace {

using namespace pelko;
using namespace pelko::crypto;

// About what fits into the budget of one deck message.
constexpr int card_count = 60;
constexpr int session_count = 30;
constexpr int runs = 300;

}  // namespace

// Seals one deck, then times two ways into it: the whole opening, and the decoding and decrypting
// of its box alone. Each round times both, so that a change in the machine's load falls on both
// medians.
int main() {
    const DeviceKeys keys{.signing = SigningKey(SecretKey::random()),
                          .box = BoxKey(SecretKey::random())};
    const PublicDevice device = public_device_of_keys(keys);
    // The sole member is sender and recipient at once, so one set of keys both seals the envelope
    // and opens it.
    const Membership membership{.account = "a", .members = {{device.id, device}}};
    const AppState state = bench::busy_state(card_count, session_count);
    const wire::Payload payload =
        wire::payload::DeckSnapshot{.machine = {.id = device.id, .name = "Studio"},
                                    .sessions = state.sessions,
                                    .deck = state.deck};
    const SignedEnvelope envelope = seal_envelope(keys, membership, device, 1, payload).value();
    const auto opened = open_envelope(keys, membership, envelope);
    // Checked before the timing, as an opening that fails early would pass for a fast one.
    if (!opened || opened->payload != payload) return EXIT_FAILURE;

    // The header and keys are decoded once, outside the timing, so their cost counts for the
    // opening only.
    const auto header = json::from_text<EnvelopeHeader>(envelope.env).value();
    const auto sender_key = decode<PublicKey>(device.box_pub).value();
    const auto nonce = decode<BoxNonce>(header.nonce).value();

    bench::Samples opening, unboxing;
    for (int run = 0; run < runs; ++run) {
        opening.add(
            bench::seconds_of([&] { bench::keep(open_envelope(keys, membership, envelope)); }));
        // Decoding the base64 stays inside, since it grows with the deck as the decrypting does.
        unboxing.add(bench::seconds_of([&] {
            const auto box = from_base64(header.box, Base64::UrlUnpadded).value();
            bench::keep(keys.box.open(sender_key, nonce, box));
        }));
    }
    // Whole kilobytes, rounded down: 45,678 bytes would read as 45 kB.
    bench::report_ratio(fmt::format("Opening a {} kB deck from another computer, against its box",
                                    envelope.size() / 1000),
                        opening.median(), unboxing.median(), 3);
}
