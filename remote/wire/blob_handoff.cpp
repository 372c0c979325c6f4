/*
 * Clears secret text from memory and gives the JSON forms by which a `BlobHandoff`, with its key
 * held as `WipedText`, is read and written.
 */
#include "remote/wire/blob_handoff.h"

#include <cstring>

#include "base/json/form.h"

namespace pelko::wire {

WipedText& WipedText::operator=(const WipedText& other) {
    // Without this check, assigning an object to itself would wipe the text before copying it.
    if (this != &other) {
        // Comes before the copy, which may release the old buffer with the secret still in it.
        wipe();
        text_ = other.text_;
    }
    return *this;
}

void WipedText::wipe() {
    // Growing to the capacity needs no new buffer and brings bytes left by a longer earlier text
    // into the range to be zeroed.
    text_.resize(text_.capacity());
    explicit_bzero(text_.data(), text_.size());
    text_.clear();
}

namespace {

bool read_wiped_text(json::Reader& reader, WipedText& secret) {
    std::string_view text;
    if (!reader.read_string(text)) return false;
    secret = WipedText(std::string(text));
    return true;
}

void write_wiped_text(json::Writer& writer, const WipedText& secret) {
    writer.string(secret.view());
}

}  // namespace

json::Form json_form(json::Tag<WipedText>) {
    return json::custom<WipedText, read_wiped_text, write_wiped_text>();
}

json::Form json_form(json::Tag<BlobHandoff>) {
    return json::record("BlobHandoff",
                        json::required("blobId", &BlobHandoff::blob_id),
                        json::required("key", &BlobHandoff::key),
                        json::required("noncePrefix", &BlobHandoff::nonce_prefix),
                        json::required("chunkSize", &BlobHandoff::chunk_size),
                        json::required("cipherSize", &BlobHandoff::cipher_size),
                        json::required("cipherSha256", &BlobHandoff::cipher_sha256),
                        json::required("expiresAt", &BlobHandoff::expires_at));
}

}  // namespace pelko::wire
