/*
 * Tests how preview pictures for links are fetched without leaving the public web. FakeWeb stands
 * in for name lookup and HTTP and records each request, so the tests can check both what came back
 * and what was asked. They go from the bottom up: fetch_bytes with its address checks and size
 * limits, fetch_image, fetch_preview with its cache and shared fetches, and link_preview_for,
 * which chooses between a thumbnail and a site icon.
 */
#include "remote/bridge/link_fetch.h"

#include <gtest/gtest.h>

#include "base/encoding.h"
#include "base/runtime.h"
#include "remote/bridge/link_pictures.h"
#include "remote/bridge/link_previews.h"
#include "tests/support/test_clock.h"

namespace pelko::bridge {
namespace {

// A grey square of 16 by 16 pixels, hence 256 samples of one channel.
std::string picture_png() {
    const Picture picture{
        .width = 16, .height = 16, .channels = 1, .samples = std::vector<uint8_t>(256, 9)};
    return encode_png(picture).value();
}

/// What a request asked for, and how it was fenced.
struct Asked {
    std::string url;
    bool isolated = false;
    int max_redirects = 0;
    size_t headers = 0;
    std::optional<http::Request::Pin> pin;
};

/// A web of a few names and pages, which tells what was asked of it.
struct FakeWeb {
    // Keys end in a dot because names are looked up in their absolute form, while the pin of a
    // request has the host without it.
    std::map<std::string, std::vector<std::string>> names;
    std::map<std::string, http::Response> pages;
    Duration delay{};
    std::vector<Asked> asked;
    std::mutex mutex;

    // Both functions hold a pointer to this object, so it must outlive every network made from it.
    PreviewNetwork network() {
        return {
            .resolve = [this](const std::string& name) -> Result<std::vector<std::string>> {
                const auto found = names.find(name);
                if (found == names.end()) return fail("no such name");
                return found->second;
            },
            .send = [this](const http::Request& request) -> Result<http::Response> {
                {
                    // Held just for the record, not during the delay, so that requests can
                    // overlap.
                    const std::lock_guard lock(mutex);
                    asked.push_back({request.url, request.isolated, request.max_redirects,
                                     request.headers.size(), request.pin});
                }
                if (delay > Duration{}) sleep_for(delay);
                const auto found = pages.find(request.url);
                if (found == pages.end()) return fail("could not connect");
                http::Response response = found->second;
                // With a sink the body goes out in pieces of 10,000 bytes until the sink says
                // stop, and the response itself comes back empty. Without one, a body over the
                // limit is a failure.
                if (request.body_sink) {
                    for (size_t at = 0; at < response.body.size(); at += 10'000) {
                        if (!request.body_sink(std::string_view(response.body).substr(at, 10'000)))
                            break;
                    }
                    response.body.clear();
                } else if (response.body.size() > request.body_limit) {
                    return fail("too large");
                }
                return response;
            }};
    }

    // Locks because fetches in other tasks may still be adding to the list.
    size_t asked_count() {
        const std::lock_guard lock(mutex);
        return asked.size();
    }
};

// The default remote address is the one that most tests resolve to; tests with another host must
// pass its own.
http::Response page(std::string body, std::string address = "93.184.216.34", int status = 200) {
    return {.status = status, .body = std::move(body), .remote_address = std::move(address)};
}

TEST(LinkFetch, ReachOnlyPublicAddressesAndTheOnesResolved) {
    struct Case {
        std::vector<std::string> addresses;
        http::Response response;
        bool fetched;
    };
    // One private address among the resolved ones is enough to refuse the name, and so is having
    // none. The peer that answered is checked as well: a private or unknown one is refused, as are
    // a redirect and an error status.
    const Case cases[] = {
        {{"93.184.216.34", "2606:2800:220:1::"}, page("icon"), true},
        {{"93.184.216.34", "10.0.0.1"}, page("icon"), false},
        {{"127.0.0.1"}, page("icon"), false},
        {{}, page("icon"), false},
        {{"93.184.216.34"}, page("icon", "192.168.1.5"), false},
        {{"93.184.216.34"}, page("icon", ""), false},
        {{"93.184.216.34"}, page("", "93.184.216.34", 302), false},
        {{"93.184.216.34"}, page("", "93.184.216.34", 404), false},
    };
    for (const auto& [addresses, response, fetched] : cases) {
        FakeWeb web;
        web.names["example.org."] = addresses;
        web.pages["https://example.org/favicon.ico"] = response;
        const auto got = fetch_bytes(web.network(), "https://example.org/favicon.ico", 100, false);
        EXPECT_EQ(got.has_value(), fetched)
            << fmt::format("{} {}", fmt::join(addresses, " "), response.status);
        // Names refused after the lookup were not requested at all, so there is nothing to look
        // at.
        if (web.asked.empty()) continue;
        const Asked& sent = web.asked.front();
        EXPECT_TRUE(sent.isolated);
        EXPECT_EQ(sent.max_redirects, 0);
        EXPECT_EQ(sent.headers, 0u);
        ASSERT_TRUE(sent.pin);
        EXPECT_EQ(sent.pin->host, "example.org");
        // The request is tied to the addresses that were checked, so a second lookup cannot lead
        // elsewhere.
        EXPECT_EQ(sent.pin->addresses, addresses);
    }

    FakeWeb web;
    // Gives the IP literal a public answer, so its refusal must come from the URL itself and not
    // from a failed lookup.
    web.names["127.0.0.1."] = {"93.184.216.34"};
    for (const char* url :
         {"http://example.org/", "https://127.0.0.1/", "https://example.org:8443/"}) {
        EXPECT_FALSE(fetch_bytes(web.network(), url, 100, false)) << url;
    }
    EXPECT_TRUE(web.asked.empty());
}

TEST(LinkFetch, CutPagesAndRefuseLargePictures) {
    FakeWeb web;
    web.names["example.org."] = {"93.184.216.34"};
    web.pages["https://example.org/page"] = page(std::string(300'000, 'p'));
    web.pages["https://example.org/exact"] = page(std::string(1000, 'e'));
    const auto network = web.network();
    // With true as the last argument a body that is too long is cut to the limit, here from
    // 300,000 bytes to 196,608. With false it is refused.
    EXPECT_EQ(fetch_bytes(network, "https://example.org/page", 196'608, true)->size(), 196'608u);
    EXPECT_EQ(fetch_bytes(network, "https://example.org/exact", 1000, false)->size(), 1000u);
    // One byte below the size is a failure, while the limit of exactly 1000 above passes.
    EXPECT_FALSE(fetch_bytes(network, "https://example.org/exact", 999, false));
}

TEST(LinkFetch, FollowAPostsPageToItsPicture) {
    FakeWeb web;
    web.names["x.com."] = {"93.184.216.34"};
    web.names["pbs.twimg.com."] = {"93.184.216.35"};
    web.pages["https://x.com/a/status/1"] = page(
        R"(<html><head><meta property="og:image" content="https://pbs.twimg.com/m/1.png"></head></html>)");
    // Has the same picture by a relative address, which is not followed.
    web.pages["https://x.com/a/status/2"] =
        page(R"(<html><head><meta property="og:image" content="/m/1.png"></head></html>)");
    web.pages["https://pbs.twimg.com/m/1.png"] = page(picture_png(), "93.184.216.35");
    const auto network = web.network();
    const auto made = fetch_image(network, {}, preview::Page{"https://x.com/a/status/1"});
    ASSERT_TRUE(made);
    const auto thumbnail = decode_picture(from_base64(*made).value());
    // The source is 16 by 16, so the thumbnail is scaled up to its fixed size.
    EXPECT_EQ(std::pair(thumbnail->width, thumbnail->height), std::pair(96u, 96u));
    EXPECT_FALSE(fetch_image(network, {}, preview::Page{"https://x.com/a/status/2"}));
}

TEST(LinkFetch, RememberPicturesAndFailuresForTheirTime) {
    // The clock moves only when told to, so the ages of the cached entries are exact.
    test::TestClock clock(test::TestClock::Pace::Frozen);
    FakeWeb web;
    web.names["example.org."] = {"93.184.216.34"};
    web.names["i.ytimg.com."] = {"93.184.216.36"};
    web.pages["https://example.org/favicon.ico"] = page(picture_png());
    web.pages["https://i.ytimg.com/vi/dQw4w9WgXcQ/mqdefault.jpg"] =
        page(picture_png(), "93.184.216.36");
    LinkPreviewShared shared;
    shared.network = web.network();
    const PreviewTarget icon = preview::Favicon{"example.org"};
    const PreviewTarget video = preview::Video{"dQw4w9WgXcQ"};
    const PreviewTarget missing = preview::Favicon{"missing.example.org"};

    // Returns the total of requests so far. The missing name fails at the lookup and adds none, so
    // only the icon and the video can raise the count.
    const auto fetch_all = [&] {
        EXPECT_TRUE(fetch_preview(shared, icon));
        EXPECT_TRUE(fetch_preview(shared, video));
        EXPECT_FALSE(fetch_preview(shared, missing));
        return web.asked_count();
    };
    EXPECT_EQ(fetch_all(), 2u) << "a name that does not resolve is never asked";
    EXPECT_EQ(fetch_all(), 2u);
    clock.advance(300s);
    EXPECT_EQ(fetch_all(), 2u);
    // 300 s and 1,500 s make 30 minutes: the video has expired, the icon has not.
    clock.advance(1'500s);
    EXPECT_EQ(fetch_all(), 3u) << "the video again, after 30 minutes";
    // Brings the total to 86,400 s, one day. The icon expires now, and the video was last fetched
    // far more than 30 minutes ago, so 3 becomes 5.
    clock.advance(86'400s - 1'800s);
    EXPECT_EQ(fetch_all(), 5u) << "both again";
    // The failed lookup takes a place too, beside the icon and the video.
    EXPECT_EQ(shared.cache.size(), 3u);

    // These 128 failures fill the cache and push out the three entries before them, so the video
    // has to be fetched again.
    for (int i = 0; i < 128; ++i) {
        EXPECT_FALSE(fetch_preview(shared, preview::Favicon{fmt::format("h{}.example.org", i)}));
    }
    EXPECT_EQ(shared.cache.size(), 128u);
    EXPECT_TRUE(fetch_preview(shared, video));
    EXPECT_EQ(web.asked_count(), 6u) << "the oldest entries were let go";
}

TEST(LinkFetch, ShareOneFetchAmongCallersForOneTarget) {
    FakeWeb web;
    web.names["example.org."] = {"93.184.216.34"};
    web.pages["https://example.org/favicon.ico"] = page(picture_png());
    // Keeps the first fetch under way long enough for the other callers to arrive.
    web.delay = 200ms;
    LinkPreviewShared shared;
    shared.network = web.network();
    // Sized before the tasks start, since each one writes through a reference to its own element.
    std::vector<std::optional<std::string>> got(3);
    TaskGroup tasks;
    for (auto& result : got) {
        tasks.spawn("preview",
                    [&] { result = fetch_preview(shared, preview::Favicon{"example.org"}); });
    }
    tasks.join();
    EXPECT_EQ(web.asked_count(), 1u);
    EXPECT_TRUE(got[0]);
    EXPECT_EQ(got[0], got[1]);
    EXPECT_EQ(got[0], got[2]);
}

TEST(LinkFetch, AnswerWithTheLinksOwnPictureOrElseItsSitesIcon) {
    FakeWeb web;
    web.names["www.youtube.com."] = {"93.184.216.34"};
    web.names["i.ytimg.com."] = {"93.184.216.36"};
    web.pages["https://www.youtube.com/favicon.ico"] = page(picture_png());
    web.pages["https://i.ytimg.com/vi/dQw4w9WgXcQ/mqdefault.jpg"] =
        page(picture_png(), "93.184.216.36");
    LinkPreviewShared shared;
    shared.network = web.network();

    const auto video = link_preview_for(shared, "https://www.youtube.com/watch?v=dQw4w9WgXcQ");
    ASSERT_TRUE(video.png);
    EXPECT_TRUE(video.thumbnail);
    // Picture and padding add up to a fixed sum, so the length does not tell how large the picture
    // is. The sum is one more than for the icon below, just as "true" is one letter shorter than
    // "false".
    EXPECT_EQ(video.png->size() + video.padding.size(), 4096u + 2);

    // The fake web has no thumbnail page for this id, so the first request fails and the icon of
    // the site takes its place.
    const auto icon = link_preview_for(shared, "https://www.youtube.com/shorts/aaaaaaaaaaa");
    ASSERT_TRUE(icon.png);
    EXPECT_FALSE(icon.thumbnail) << "no thumbnail for that video, so the icon";
    EXPECT_EQ(icon.png->size() + icon.padding.size(), 4096u + 1);
    const size_t asked = web.asked_count();

    const wire::result::LinkPreview nothing;
    // The same video with a start time added gets no preview, not even the icon. No link and a
    // local host give the same empty answer.
    EXPECT_EQ(link_preview_for(shared, "https://www.youtube.com/watch?v=dQw4w9WgXcQ&t=10s"),
              nothing);
    EXPECT_EQ(link_preview_for(shared, std::nullopt), nothing);
    EXPECT_EQ(link_preview_for(shared, "https://localhost:3000/"), nothing);
    // All three were turned down before any request went out.
    EXPECT_EQ(web.asked_count(), asked);
}

}  // namespace
}  // namespace pelko::bridge
