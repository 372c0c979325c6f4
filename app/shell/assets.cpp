/*
 * Answers a page's request from a table of Brotli-compressed files. An address is first reduced to
 * a key, then tried under up to four names, and the first that is found and unpacks whole becomes
 * the body. The table is only read, and each answer owns its own unpacked copy.
 */
#include "app/shell/assets.h"

#include <brotli/decode.h>

#include <algorithm>

#include "base/text.h"
#include "base/url.h"
#include "base/utility.h"

namespace pelko::shell {
namespace {

std::optional<std::string> decompress(std::string_view compressed) {
    BrotliDecoderState* decoder = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    const Finally destroy([&] { BrotliDecoderDestroyInstance(decoder); });
    const auto* input = reinterpret_cast<const uint8_t*>(compressed.data());
    size_t input_left = compressed.size();

    std::string bytes;
    BrotliDecoderResult result;
    // The decoder is given no output room, so it keeps what it unpacks and hands it over piece by
    // piece; each piece must be copied before the next round. Input cut short ends the loop asking
    // for more, and counts as damaged.
    do {
        size_t no_room = 0, size = 0;
        result =
            BrotliDecoderDecompressStream(decoder, &input_left, &input, &no_room, nullptr, nullptr);
        const uint8_t* output = BrotliDecoderTakeOutput(decoder, &size);
        bytes.append(reinterpret_cast<const char*>(output), size);
    } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
    if (result != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
    return bytes;
}

std::string requested_key(std::string_view address) {
    std::string_view path = text::strip_prefix(address, page_origin).value_or("");
    // Cut before decoding, so that an encoded "?" stays part of the name. "/settings/?tab=1" gives
    // "/settings", while "/" alone becomes empty and so "/index.html", as does an address of
    // another origin.
    path = path.substr(0, path.find_first_of("?#"));
    path = text::strip_suffix(path, "/").value_or(path);
    return path.starts_with('/') ? percent_decode_path(path) : "/index.html";
}

std::string_view content_type(std::string_view key, std::string_view body) {
    if (body.starts_with("wOFF") || body.starts_with("wOF2")) return "application/font-woff";
    if (key.ends_with(".js")) return "text/javascript";
    if (key.ends_with(".css")) return "text/css";
    if (key.ends_with(".svg")) return "image/svg+xml";
    return "text/html";
}

}  // namespace

std::optional<std::string> asset_get(AssetTable assets, std::string_view key) {
    // A binary search, which misses entries if the table is not sorted by key.
    const auto found = std::ranges::equal_range(assets, key, {}, &Asset::key);
    if (found.empty()) return std::nullopt;
    return decompress(found.front().brotli);
}

Result<platform::PageResponse> serve_asset(AssetTable assets, std::string_view address) {
    const std::string key = requested_key(address);
    for (const auto& candidate :
         {key, key + ".html", key + "/index.html", std::string("/index.html")}) {
        if (auto body = asset_get(assets, candidate)) {
            // The type follows the name that matched, not the one asked for: "/settings" may be
            // answered by "/settings.html".
            return platform::PageResponse{std::string(content_type(candidate, *body)),
                                          *std::move(body)};
        }
    }
    return fail("asset not found: {}", key.substr(1));
}

}  // namespace pelko::shell
