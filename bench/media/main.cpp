// Agents and the files that they name are not trusted, so searching a message for files and a file
// for secrets must stay linear in the text, whatever the text is.

#include <fmt/format.h>

#include "base/files.h"
#include "base/text.h"
#include "bench/support/measure.h"
#include "core/media/references.h"
#include "core/media/secret_scan.h"

namespace {

using namespace pelko;

constexpr size_t large_bytes = 2 << 20;
constexpr size_t growth = 8;
constexpr double linear_limit = 1.5 * growth;

/// A text is its lead and then the piece over and over, with a rising number for each "§".
struct Sample {
    const char* name;
    std::string piece;
    std::string lead;
};

std::string repeated(std::string_view piece, size_t times) {
    return text::join(std::vector(times, piece), "");
}

const Sample messages[] = {
    {"a report", "I drew [the plot](out/§.png) from `src/plot.py:12`, see notes.md.\n"},
    {"new names on one line", "§.png "},
    {"links on one line", "[a](§.png)"},
    {"links that never close", "[a](<[b]( [ "},
    {"code spans on one line", "`a.md` ``` x ", "a "},
    {"embeds on one line", "<agent-embed src=§.html>[a](b) "},
    {"one endless path", "a./", "/"},
    {"missing paths a thousand names deep", repeated("a/", 1000) + "§.png "},
};

const std::string key_header = "-----BEGIN PRIVATE KEY-----";

const Sample contents[] = {
    {"a page", "<p class=\"note\">Row § of the report</p>\n"},
    {"key headers on one line", key_header},
    {"key headers before escapes", key_header + repeated("\\n<b>", 200)},
    {"key headers before blank lines", key_header + repeated("\n", 20)},
    {"one endless key line", "<b>\" ", key_header + "\n"},
    {"access key names on one line", "aws_secret_access_key= "},
    {"escaped quotes", R"(\u0022type\u0022 )"},
};

std::string text_of(const Sample& sample, size_t bytes) {
    std::string made = sample.lead;
    for (int number = 0; made.size() < bytes; ++number) {
        made += text::replace_all(sample.piece, "§", std::to_string(number));
    }
    return made;
}

void report_growth(std::string_view work, const Sample& sample, auto search) {
    const auto seconds_for = [&](size_t bytes) {
        const auto searched = text_of(sample, bytes);
        return bench::measure(5, [&] { bench::keep(search(searched)); }).median();
    };
    bench::report_ratio(fmt::format("{}, 2 MiB against 256 KiB: {}", work, sample.name),
                        seconds_for(large_bytes), seconds_for(large_bytes / growth), linear_limit);
}

}  // namespace

int main() {
    const auto folder = files::TemporaryFolder::create("pelko-bench-").value();
    for (const Sample& sample : messages) {
        report_growth("finding references", sample, [&](std::string_view message) {
            return media::extract_file_references(message, folder.path().native(), folder.path());
        });
    }
    for (const Sample& sample : contents) {
        report_growth("scanning for secrets", sample, media::holds_secret);
    }
}
