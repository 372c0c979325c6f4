/*
 * Compares the cryptographic building blocks with published test vectors and then checks what they
 * must refuse. Signatures, key agreement with boxes, and authenticated encryption are each held to
 * fixed bytes, so a change of algorithm or byte order shows up even if both directions still agree
 * with each other. The remaining tests cover the strict text decoding of fixed-size values,
 * signatures bound to a context and the words shown for an account id.
 */
#include "remote/crypto/primitives.h"

#include <gtest/gtest.h>

#include "base/encoding.h"
#include "tests/support/accounts.h"

namespace pelko::crypto {
namespace {

// Bytes that the hex does not fill stay zero. The hex must not be longer than the type, since the
// copy runs to the end of the source, and text that is not hex throws from value().
template <class Fixed>
Fixed fixed(std::string_view hex) {
    Fixed bytes{};
    std::ranges::copy(from_hex(hex).value(), bytes.begin());
    return bytes;
}

TEST(Primitives, Ed25519MatchesRfc8032) {
    struct Vector {
        std::string_view seed, public_key, message, signature;
    };
    const Vector vectors[] = {
        {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
         "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
         "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e06522490155"
         "5fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
        {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
         "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "r",
         "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da"
         "085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
    };
    for (const auto& [seed, public_key, message, signature] : vectors) {
        const SigningKey key(fixed<SecretKey>(seed));
        EXPECT_EQ(key.public_key(), fixed<PublicKey>(public_key));
        // Ed25519 signing uses no randomness, so the same key and message give the same bytes and
        // can be compared directly.
        EXPECT_EQ(key.sign(message), fixed<Signature>(signature));
        EXPECT_TRUE(verify_signature(key.public_key(), message, fixed<Signature>(signature)));
    }
}

TEST(Primitives, VerificationIsStrict) {
    const SigningKey key(SecretKey::random());
    Signature malleated = key.sign("text");
    const auto order =
        fixed<Bytes<32>>("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
    // Adds the group order to S, the second half of the signature, byte by byte from the lowest.
    // For example, 0xff + 0xed = 0x1ec stores 0xec and carries 1. The sum stays below 2^256, so no
    // carry is lost. The equation still holds for S plus the order, so only a check that S is
    // below the order refuses it.
    for (unsigned index = 0, carry = 0; index < order.size(); ++index, carry >>= 8) {
        carry += malleated[32 + index] + order[index];
        malleated[32 + index] = uint8_t(carry);
    }
    EXPECT_FALSE(verify_signature(key.public_key(), "text", malleated));

    // With the neutral point as key and as R, the equation holds for every message.
    EXPECT_FALSE(verify_signature(PublicKey{1}, "text", Signature{1}));
}

TEST(Primitives, BoxesUseTheKeysOfRfc7748) {
    const BoxKey alice(
        fixed<SecretKey>("7707424a079a42c75475c4f8a03391df5bd0a774af47a81c34a6d18b90bf13eb"));
    const BoxKey bob(
        fixed<SecretKey>("5dafade0eaed6963904de9d7bc9a6208e7f665b912b9747ce6c2049c571ebee6"));
    EXPECT_EQ(to_hex(as_bytes(alice.public_key())),
              "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
    EXPECT_EQ(to_hex(as_bytes(bob.public_key())),
              "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");

    // NaCl's own example is made with these keys, so its cipher text shows the shared secret.
    const auto nonce = fixed<BoxNonce>("69696ee955b62b73cd62bda875fc73d68219e0036b7a0b37");
    const std::string text = from_hex("be075fc53c81f2d5cf141316ebeb0c7b").value();
    const std::string box = alice.seal(bob.public_key(), nonce, text).value();
    // A box is the 16-byte tag followed by the cipher text. Only the cipher text is compared, as
    // the tag depends on the whole message and this one is just the example's beginning.
    EXPECT_EQ(to_hex(box.substr(16)), "8e993b9f48681273c29650ba32fc76ce");
    EXPECT_EQ(bob.open(alice.public_key(), nonce, box), text);
}

TEST(Primitives, ChaCha20Poly1305MatchesRfc8439) {
    const std::string plain =
        "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the "
        "future, sunscreen would be it.";
    const auto key =
        fixed<SecretKey>("80843d7cfac1582c4b10a3d91a15ca33626c820eb794b6c91c3c1e49eaad21a3");
    const auto nonce = fixed<AeadNonce>("070000004041424344454647");
    const std::string data = from_hex("50515253c0c1c2c3c4c5c6c7").value();
    std::string text = plain;
    // The text is encrypted where it stands and the tag is appended: 114 bytes become 130. The
    // last line of hex below is the tag.
    aead_seal_in_place(key, nonce, data, text);
    EXPECT_EQ(to_hex(text),
              "d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d6"
              "3dbea45e8ca9671282fafb69da92728b1a71de0a9e060b2905d6a5b67ecd3b36"
              "92ddbd7f2d778b8c9803aee328091b58fab324e4fad675945585808b4831d7bc"
              "3ff4def08e4b7a9de576d26586cec64b6116"
              "1ae10b594f09e26a7e902ecbd0600691");

    // Opening also works in place, so every attempt gets its own copy of the sealed text.
    std::string opened = text;
    ASSERT_TRUE(aead_open_in_place(key, nonce, data, opened));
    EXPECT_EQ(opened, plain);
    std::string tampered = text;
    tampered[3] ^= 1;
    std::string elsewhere = text;
    // One byte short of a tag: this has to be refused before the length of the tag is subtracted.
    std::string cut = text.substr(0, aead_tag_bytes - 1);
    EXPECT_FALSE(aead_open_in_place(key, nonce, data, tampered));
    EXPECT_FALSE(aead_open_in_place(key, nonce, "other data", elsewhere));
    EXPECT_FALSE(aead_open_in_place(key, nonce, data, cut));
}

TEST(Primitives, OnlyTheCanonicalTextOfTheRightLengthDecodes) {
    EXPECT_EQ(decode<Bytes<2>>("-_8"), (Bytes<2>{0xFB, 0xFF}));
    // Two bytes need three characters, which carry 18 bits, and the 2 spare bits must be zero: "8"
    // ends in 00, while "9" ends in 01 and would be a second spelling of the same bytes. Padding,
    // the "+/" alphabet and other lengths are refused too. One literal is split so that \xFF does
    // not take in the 8.
    for (const auto* text : {"-_8=", "-_9", "+/8", "-_8 ", "-w", "-_8A",
                             "-\xFF"
                             "8",
                             ""}) {
        EXPECT_FALSE(decode<Bytes<2>>(text)) << text;
    }
}

TEST(Identity, ASignatureHoldsOnlyInItsContext) {
    const test::TestDevice signer(DeviceKind::Machine);
    const std::string signature = sign_with_context(signer.keys, SignContext::Entry, "text");
    EXPECT_TRUE(verify_with_context(SignContext::Entry, "text", signer.device.sign_pub, signature));
    EXPECT_FALSE(
        verify_with_context(SignContext::Envelope, "text", signer.device.sign_pub, signature));
    // A key that does not decode is an ordinary false, not an error of its own.
    EXPECT_FALSE(verify_with_context(SignContext::Entry, "text", "no key", signature));
}

// Pins the mapping: a reordered word list would give an existing account other words.
TEST(Identity, TheWordsOfAnAccountNeverChange) {
    EXPECT_EQ(account_words("0123456789abcdef0123456789abcdef"),
              "delta peacock planet dolphin nectar drum");
}

}  // namespace
}  // namespace pelko::crypto
