#include "core/chats/page_budget.h"

#include "base/json/codec.h"
#include "base/text.h"

namespace pelko::chats {
namespace {

/// Before the marker's words: two line feeds, the ellipsis and a space.
constexpr size_t line_feeds = 2;
constexpr size_t words_start = line_feeds + std::string_view("… ").size();
constexpr size_t longest_cut_task_bytes = 256;
/// Left free for the marker, and for the escapes that the kept text may need.
constexpr size_t text_reserve_bytes = 91;
constexpr size_t shortest_cut_text_bytes = 44;

/// Cuts the one item of a page that does not fit.
class ItemCutter {
public:
    ItemCutter(ThreadPage& page, size_t budget, std::string_view marker)
        : page_(page), item_(page.items.front()), budget_(budget), marker_(marker) {}

    bool cut() {
        if (item_.tasks) cut_tasks();
        if (item_.detail) cut_detail();
        if (!fits()) cut_text();
        while (!fits() && item_.files) {
            if (!item_.files->empty()) item_.files->pop_back();
            if (item_.files->empty()) item_.files.reset();
        }
        return fits();
    }

private:
    size_t size() const { return json::to_text(page_).size(); }
    bool fits() const { return size() <= budget_; }

    void cut_tasks() {
        for (size_t limit = longest_cut_task_bytes; limit > 0; limit /= 2) {
            for (auto& task : *item_.tasks) {
                if (task.text.size() <= limit) continue;
                task.text = fmt::format("{}…", text::first_bytes(task.text, limit));
            }
            if (fits()) return;
        }
        item_.tasks.reset();
        item_.text = fmt::format("Tasks{}", line());
    }

    void cut_detail() {
        auto& lines = *item_.detail;
        // A list that says already that it goes on is not told so twice.
        if (lines.empty() || !lines.back().contains(marker_.substr(words_start)))
            lines.emplace_back(line());
        while (!fits() && lines.size() > 1) lines.erase(lines.end() - 2);
    }

    void cut_text() {
        const size_t taken = size() - item_.text.size() + text_reserve_bytes;
        keep_text(budget_ - std::min(budget_, taken));
        while (!fits() && item_.text.size() >= shortest_cut_text_bytes) {
            keep_text((item_.text.size() - marker_.size()) * 3 / 4);
        }
    }

    void keep_text(size_t bytes) {
        item_.text = fmt::format("{}{}", text::first_bytes(item_.text, bytes), marker_);
    }

    /// The marker as a line of its own.
    std::string_view line() const { return marker_.substr(line_feeds); }

    ThreadPage& page_;
    ThreadItem& item_;
    size_t budget_;
    std::string_view marker_;
};

}  // namespace

bool shorten_thread_text(ThreadPage& page, size_t budget, std::string_view marker) {
    size_t size = json::to_text(page).size();
    while (size > budget && page.items.size() > 1) {
        size -= json::to_text(page.items.front()).size() + 1;
        page.items.erase(page.items.begin());
        page.before = page.items.front().id;
        // The running count leaves out the cursor, so the last word is a measurement.
        if (size <= budget) size = json::to_text(page).size();
    }
    if (json::to_text(page).size() <= budget) return true;
    return !page.items.empty() && ItemCutter(page, budget, marker).cut();
}

}  // namespace pelko::chats
