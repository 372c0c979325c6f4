/*
 * Finds the preview picture that a page names, for the three sites listed in PreviewSites.
 * extract_page_image matches the page's host to the image host expected for it, parses the HTML
 * with Gumbo, gathers candidates from the head through collect_image_meta, and returns the first
 * that passes the address checks. The candidates are views into strings the parse tree owns, so
 * they are used only while the tree lives.
 */
#include "remote/bridge/link_pages.h"

#include <gumbo.h>

#include <memory>

#include "base/text.h"

namespace pelko::bridge {
namespace {

constexpr size_t most_image_url_size = 2048;

using Document = std::unique_ptr<GumboOutput, decltype([](GumboOutput* output) {
                                     gumbo_destroy_output(&kGumboDefaultOptions, output);
                                 })>;

// Looks at direct children only and gives the first match. The parent must be an element, since
// the union member read here is valid only for such nodes.
const GumboNode* child_element(const GumboNode* parent, GumboTag tag) {
    const GumboVector& children = parent->v.element.children;
    for (unsigned i = 0; i < children.length; ++i) {
        const auto* child = static_cast<const GumboNode*>(children.data[i]);
        if (child->type == GUMBO_NODE_ELEMENT && child->v.element.tag == tag) return child;
    }
    return nullptr;
}

// Nothing means the attribute is absent, which compares unequal to any name in collect_image_meta.
std::optional<std::string_view> attribute(const GumboNode* element, const char* name) {
    const GumboAttribute* found = gumbo_get_attribute(&element->v.element.attributes, name);
    if (!found) return std::nullopt;
    return std::string_view(found->value);
}

/// The meta elements that name a picture, in document order, at any depth below the head.
void collect_image_meta(const GumboNode* node, std::vector<std::string_view>& contents) {
    const GumboVector& children = node->v.element.children;
    for (unsigned i = 0; i < children.length; ++i) {
        const auto* child = static_cast<const GumboNode*>(children.data[i]);
        // Text and comments have no child list to read, so they must be skipped before the
        // recursion.
        if (child->type != GUMBO_NODE_ELEMENT) continue;
        if (child->v.element.tag == GUMBO_TAG_META &&
            (attribute(child, "property") == "og:image" ||
             attribute(child, "name") == "twitter:image")) {
            if (auto content = attribute(child, "content")) contents.push_back(*content);
        }
        collect_image_meta(child, contents);
    }
}

std::string without_www(std::string host) {
    while (host.starts_with("www.")) host.erase(0, 4);
    return host;
}

}  // namespace

std::optional<std::string> extract_page_image(std::string_view html, std::string_view page_url,
                                              const PreviewSites& sites) {
    const auto page = parse_web_address(page_url);
    if (!page) return std::nullopt;
    const std::string site = without_www(page->host);
    const std::string* image_host = site == sites.shots_host     ? &sites.shots_image_host
                                    : site == sites.gallery_host ? &sites.gallery_image_host
                                    : site == sites.posts_host   ? &sites.posts_image_host
                                                                 : nullptr;
    // A page of any other site ends here, before the cost of parsing.
    if (!image_host) return std::nullopt;

    const std::string text = text::lossy_utf8(html);
    const Document document{
        gumbo_parse_with_options(&kGumboDefaultOptions, text.data(), text.size())};
    if (!document || document->root->type != GUMBO_NODE_ELEMENT) return std::nullopt;
    const GumboNode* head = child_element(document->root, GUMBO_TAG_HEAD);
    if (!head) return std::nullopt;
    std::vector<std::string_view> contents;
    collect_image_meta(head, contents);

    for (const std::string_view content : contents) {
        // Relative addresses are resolved against the page and take its host, so they pass only if
        // that is also the image host. A candidate that fails does not end the search.
        const auto image = parse_web_address(content, page->text);
        if (!image || is_ip_literal(image->host) || image->host != *image_host) continue;
        if (image->scheme != "https" || image->has_port || image->has_user) continue;
        // Measures the resolved address, not the text of the attribute; exactly 2,048 bytes still
        // pass.
        if (image->text.size() > most_image_url_size) continue;
        return image->text;
    }
    return std::nullopt;
}

}  // namespace pelko::bridge
