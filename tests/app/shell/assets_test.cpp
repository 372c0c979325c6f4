/*
 * Checks how serve_asset turns an address into a response. A small table of Brotli-compressed
 * assets is built once, then a list of addresses is looked up in it and each response is compared
 * by content type and unpacked body. Addresses without a usable file are expected to get the entry
 * document, while an empty table has to give an error that names the path.
 */
#include "app/shell/assets.h"

#include <brotli/encode.h>
#include <gmock/gmock.h>

#include "tests/support/results.h"

namespace pelko::shell {
namespace {

std::string compress(std::string_view bytes) {
    // Goes in as the buffer's capacity and comes back as the length written, which is why the
    // result is cut to it.
    size_t size = BrotliEncoderMaxCompressedSize(bytes.size());
    std::string compressed(size, '\0');
    BrotliEncoderCompress(1, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                          reinterpret_cast<const uint8_t*>(bytes.data()), &size,
                          reinterpret_cast<uint8_t*>(compressed.data()));
    return compressed.substr(0, size);
}

TEST(Assets, AnAddressFindsItsFileOrTheEntryDocument) {
    // One repeated character, 9 × 1,048,576 = 9,437,184 bytes, so the body unpacks to vastly more
    // than its compressed size.
    const std::string script(9 << 20, ';');
    const std::string bodies[] = {compress("wOF2.."), compress(script), compress("help"),
                                  compress("entry")};
    const Asset assets[] = {{"/assets/a b.woff2", bodies[0]},
                            {"/assets/cut.js", std::string_view(bodies[1]).substr(0, 20)},
                            {"/assets/main.js", bodies[1]},
                            {"/help.html", bodies[2]},
                            {"/index.html", bodies[3]}};
    const struct {
        std::string_view address, type, body;
    } cases[] = {
        {"pelko://localhost", "text/html", "entry"},
        {"pelko://localhost/index.html#/popout", "text/html", "entry"},
        {"pelko://localhost/assets/main.js?v=1", "text/javascript", script},
        {"pelko://localhost/assets/a%20b.woff2", "application/font-woff", "wOF2.."},
        {"pelko://localhost/help/", "text/html", "help"},
        {"pelko://localhost/settings", "text/html", "entry"},
        {"pelko://localhost/assets/cut.js", "text/html", "entry"},
        {"pelko://elsewhere/assets/main.js", "text/html", "entry"},
    };
    for (const auto& [address, type, body] : cases) {
        const auto response = test::must(serve_asset(assets, address));
        EXPECT_EQ(response.content_type, type) << address;
        // Compared as a bool so that a failure doesn't print the 9 MiB script.
        EXPECT_TRUE(response.body == body) << address;
    }
    EXPECT_EQ(test::error_of(serve_asset({}, "pelko://localhost/a.js")), "asset not found: a.js");
}

}  // namespace
}  // namespace pelko::shell
