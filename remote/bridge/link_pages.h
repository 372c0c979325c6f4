#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "remote/bridge/link_rules.h"

namespace pelko::bridge {

/// The picture that the page's head names in an "og:image" or "twitter:image" meta element, when
/// it is an https address on the image host of the site the page belongs to.
std::optional<std::string> extract_page_image(std::string_view html, std::string_view page_url,
                                              const PreviewSites& sites = {});

}  // namespace pelko::bridge
