#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

/// Which links on a card a phone may see a picture beside, and what is fetched for it.
namespace pelko::bridge {

/// The few sites whose links show their own picture rather than the site's icon.
struct PreviewSites {
    std::string video_short_host = "youtu.be";
    std::string video_host = "youtube.com";
    std::string video_image_host = "i.ytimg.com";
    std::string shots_host = "dribbble.com";
    std::string shots_image_host = "cdn.dribbble.com";
    std::string posts_host = "x.com";
    std::string posts_image_host = "pbs.twimg.com";
    std::string gallery_host = "behance.net";
    std::string gallery_image_host = "mir-s3-cdn-cf.behance.net";
};

namespace preview {

/// The icon at "/favicon.ico" of a host.
struct Favicon {
    std::string host;
    bool operator==(const Favicon&) const = default;
};

/// A video's thumbnail, by its id of 11 characters.
struct Video {
    std::string id;
    bool operator==(const Video&) const = default;
};

/// A page whose "og:image" names its picture.
struct Page {
    std::string url;
    bool operator==(const Page&) const = default;
};

}  // namespace preview

using PreviewTarget = std::variant<preview::Favicon, preview::Video, preview::Page>;

/// What a link may have fetched: nothing, its site's icon, or first a picture of its own.
struct LinkRefused {
    bool operator==(const LinkRefused&) const = default;
};
struct LinkPlain {
    std::string host;  ///< As the URL gives it, "www." and all.
    bool operator==(const LinkPlain&) const = default;
};
struct LinkSpecial {
    std::string host;
    PreviewTarget target;
    bool operator==(const LinkSpecial&) const = default;
};
using LinkTarget = std::variant<LinkRefused, LinkPlain, LinkSpecial>;

/// Only plain "https" links to a registrable domain of the public list pass, none that name a
/// sign-in or similar step, and none with a query part but a video's watch form.
LinkTarget link_preview_target(std::string_view url, const PreviewSites& sites = {});

/// The parts of an absolute web address, as a browser reads them.
struct WebAddress {
    std::string scheme;
    std::string host;  ///< Lower case, international names in their "xn--" form.
    bool has_user = false;
    bool has_port = false;  ///< Only a port that is not the scheme's own.
    std::string path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;
    std::string text;  ///< The whole address in its normal form.
};

/// Nothing when the text is no absolute address; `base` resolves a relative one.
std::optional<WebAddress> parse_web_address(std::string_view text, std::string_view base = {});

/// Whether an address of the form "1.2.3.4" or an IPv6 form names a host.
bool is_ip_literal(std::string_view host);

/// Whether the address lies outside every private, shared, reserved and documentation range.
bool is_public_address(std::string_view address);

/// Whether every label has 1 to 63 ASCII letters, digits or "-".
bool host_labels_valid(std::string_view host);

/// Whether the text is not empty and holds only ASCII letters, digits, "-" and "_".
bool is_id_text(std::string_view text);

}  // namespace pelko::bridge
