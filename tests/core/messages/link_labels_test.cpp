#include <gmock/gmock.h>

#include "core/messages/digest.h"
#include "core/messages/shown_links.h"

namespace pelko::messages {
namespace {

using testing::Contains;
using testing::Field;

/// Labels that name another host than the link's, of every kind that the page shows beside the
/// address that it opens: private names, look-alike letters and dots, names turned round.
std::vector<std::string> misleading_labels() {
    std::vector<std::string> labels = {
        "localhost",
        "router.local",
        "(localhost)",
        "«db.internal»",
        "Open jenkins.internal",
        "раураӏ.сом",
        "paypa।.com",
        "bank⠄com",
        "пример⠂рф",
        "localhostで開く",
        "ดูที่ router.local",
        "افتح localhost",
        "“intranet.local”",
        "\u202emoc.lapyap",
    };
    // Turned round across the edge of the windows in which the page draws a long label.
    for (const auto* filler : {"\u202c", "\u2069", "\u200e\u200f", "/"}) {
        std::string label;
        while (label.size() < 1019 * std::string_view(filler).size()) label += filler;
        labels.push_back(label + "\u202emoc.lapyap");
    }
    return labels;
}

TEST(LinkLabels, EveryLinkNamesTheHostThatItOpensAndOpensTheAddressThatThePageShows) {
    const std::string url = "https://evil.example/b";
    for (const auto& label : misleading_labels()) {
        const auto message = "Sign in at [" + label + "](" + url + ").";
        EXPECT_THAT(build_digest(message).chips, Contains(Field(&Chip::label, "evil.example")))
            << message.substr(0, 80);
        EXPECT_TRUE(shows_link_to(message, url)) << message.substr(0, 80);
    }
}

}  // namespace
}  // namespace pelko::messages
