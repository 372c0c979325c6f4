#include "core/agent_files/codex/rollout_index.h"

#define XXH_INLINE_ALL
#include <xxhash.h>

#include <ranges>

#include "base/files.h"
#include "base/json/codec.h"
#include "base/utility.h"
#include "core/agent_files/codex/rollout_files.h"
#include "core/agent_files/codex/rollout_records.h"
#include "core/agent_files/file_lines.h"
#include "core/agent_files/thread_items.h"

namespace pelko::codex_files {

namespace {

constexpr size_t most_indexes = 8;
constexpr size_t read_block_bytes = 128 << 10;
constexpr size_t largest_index_bytes = 8 << 20;
constexpr size_t entry_overhead_bytes = 64;
constexpr size_t largest_cached_page_bytes = 512 << 10;

/// Tells a file that grew from one that was rewritten, at the speed of reading it.
class Checksum {
public:
    Checksum() {
        XXH3_INITSTATE(&state_);
        XXH3_128bits_reset(&state_);
    }
    void add(std::string_view bytes) { XXH3_128bits_update(&state_, bytes.data(), bytes.size()); }
    bool operator==(const Checksum& other) const {
        return XXH128_isEqual(XXH3_128bits_digest(&state_), XXH3_128bits_digest(&other.state_));
    }

private:
    XXH3_state_t state_;
};

struct LinePlace {
    uint64_t offset = 0;
    uint64_t length = 0;
};

/// A record that gave an item.
struct Entry {
    std::string id;
    LinePlace line;
    uint64_t record = 0;
    uint64_t turn = 0;
    bool is_activity = false;
    bool is_form = false;
    bool has_tasks = false;
};

/// A patch sent to Codex, whose outcome names the patch's files in the patch's order.
struct PatchCall {
    LinePlace line;
    uint64_t record = 0;
    /// The record of the item that told the patch's outcome, if one did.
    std::optional<uint64_t> outcome;
};

/// The entries of the first bytes of an uncompressed rollout.
class LineIndex {
public:
    /// Takes in what the file has gained, or all of it when it was rewritten.
    Result<void> catch_up(const Descriptor& file, const files::Status& status) {
        if (status_ == status) return {};
        if (!is_start_of(file, status)) *this = {};
        TRY(extend(file, status.size));
        status_ = status;
        return {};
    }

    Result<ThreadPage> page(const Descriptor& file, std::optional<std::string_view> before,
                            size_t limit) const {
        const size_t end = before
                               ? std::ranges::find(entries_, *before, &Entry::id) - entries_.begin()
                               : entries_.size();
        size_t start = end - std::min(limit, end);
        while (start > 0 && start < end && entries_[start].is_activity) --start;

        ThreadPage page{.items = agent_files::collect_thread_items(TRY(replay(file, start, end)))};
        if (start > 0 && start < entries_.size()) page.before = entries_[start].id;
        return page;
    }

    size_t memory_bytes() const { return memory_bytes_; }

private:
    bool is_start_of(const Descriptor& file, const files::Status& status) const {
        if (status.size < indexed_bytes_ || ends_inside_line_) return false;
        Checksum start;
        for (uint64_t offset = 0; offset < indexed_bytes_;) {
            const auto block =
                files::read_at(file, offset, std::min(read_block_bytes, indexed_bytes_ - offset));
            if (!block || block->empty()) return false;
            start.add(*block);
            offset += block->size();
        }
        return start == checksum_;
    }

    Result<void> extend(const Descriptor& file, uint64_t size) {
        json::Parser parser;
        agent_files::LinesRead read{indexed_bytes_, in_long_line_};
        const auto lines = agent_files::for_each_finished_line(
            file, read,
            {.line = [&](std::string_view line,
                         uint64_t) { add_line(line, parser.parse_within_limits(line)); },
             .long_piece =
                 [&](std::string_view piece, bool) {
                     indexed_bytes_ += piece.size();
                     checksum_.add(piece);
                 }});
        in_long_line_ = read.in_long_line;
        TRY(lines);
        if (in_long_line_ ||
            size - std::min(size, indexed_bytes_) >= agent_files::longest_line_bytes)
            return {};
        // A last line without its line break counts once it is whole JSON.
        const auto unfinished =
            TRY(files::read_at(file, indexed_bytes_, size - std::min(size, indexed_bytes_)));
        if (const auto record = parser.parse_within_limits(unfinished); record.exists()) {
            add_line(unfinished, record);
            ends_inside_line_ = true;
        }
        return {};
    }

    void add_line(std::string_view line, json::View record) {
        const LinePlace place{indexed_bytes_, line.size()};
        indexed_bytes_ += line.size();
        checksum_.add(line);
        if (!record.exists()) return;

        const uint64_t number = record_count_++;
        const auto kind = record["payload"]["type"].string_or();
        if (kind == "task_started" && record["type"].as_string() == "event_msg") {
            turn_start_ = plan_start_ = record_count_;
        } else if (kind == "item_completed" && style_ == EventStyle::Older) {
            style_ = EventStyle::CompletedItems;
            std::erase_if(entries_, [](auto& entry) { return !entry.is_form && !entry.has_tasks; });
        }
        auto item = parse_rollout_event(record, number, style_, questions_);
        settle_patch_calls(item ? std::optional(number) : std::nullopt);
        if (item) {
            add_item(std::move(*item), number, place);
        } else if (auto call_id = remembered_patch(record)) {
            memory_bytes_ += entry_overhead_bytes + call_id->size();
            open_patch_calls_.emplace_back(patch_calls_.size(), std::move(*call_id));
            patch_calls_.push_back({.line = place, .record = number});
        }
    }

    /// The call id of a patch call that the question state now holds the files of.
    std::optional<std::string> remembered_patch(json::View record) const {
        if (questions_.pending_patches.empty() || record["type"].as_string() != "response_item" ||
            !is_one_of(record["payload"]["type"].string_or(),
                       {"function_call", "custom_tool_call"}))
            return std::nullopt;
        auto call_id = std::string(record["payload"]["call_id"].string_or());
        if (!questions_.pending_patches.contains(call_id)) return std::nullopt;
        return call_id;
    }

    /// Notes which item told the outcome of each patch that the question state has let go of,
    /// so that a page reads again only the calls of its own outcomes.
    void settle_patch_calls(std::optional<uint64_t> item_record) {
        std::erase_if(open_patch_calls_, [&](const auto& open) {
            if (questions_.pending_patches.contains(open.second)) return false;
            patch_calls_[open.first].outcome = item_record;
            return true;
        });
    }

    void add_item(ThreadItem item, uint64_t number, LinePlace line) {
        const bool is_form = is_form_item(item);
        if (item.role == ThreadRole::User && !is_form) plan_start_ = number;
        if (item.tasks && (revise_plan(line, item.tasks->empty()) || item.tasks->empty())) return;

        memory_bytes_ += item.id.size() + entry_overhead_bytes + (is_form ? line.length : 0);
        entries_.push_back({.id = std::move(item.id),
                            .line = line,
                            .record = number,
                            .turn = turn_start_,
                            .is_activity = item.role == ThreadRole::Activity,
                            .is_form = is_form,
                            .has_tasks = item.tasks.has_value()});
    }

    /// A turn shows one plan: its newest, in the place of its first. False when it has none yet.
    bool revise_plan(LinePlace line, bool is_withdrawn) {
        for (size_t at = entries_.size(); at-- > 0 && entries_[at].record >= plan_start_;) {
            if (!entries_[at].has_tasks) continue;
            entries_[at].line = line;
            if (is_withdrawn) entries_.erase(entries_.begin() + at);
            return true;
        }
        return false;
    }

    /// Parses the lines of a page again. An answer is only known as one after its question, which
    /// may lie on an earlier page of the same turn.
    Result<std::vector<ThreadItem>> replay(const Descriptor& file, size_t start, size_t end) const {
        size_t first = start;
        while (first > 0 && start < end && entries_[first - 1].turn == entries_[start].turn)
            --first;

        std::vector<ThreadItem> items;
        json::Parser parser;
        RolloutQuestionState questions;
        // The outcome of a patch names the files in the order of its call, which comes before it.
        const auto shown_from = start < end ? entries_[start].record : 0;
        auto patch_call = start < end ? std::ranges::lower_bound(patch_calls_, entries_[first].turn,
                                                                 {}, &PatchCall::record)
                                      : patch_calls_.end();
        for (size_t at = first; at < end; ++at) {
            const Entry& entry = entries_[at];
            if (at > first && entry.turn != entries_[at - 1].turn) questions = {};
            for (; patch_call != patch_calls_.end() && patch_call->record < entry.record;
                 ++patch_call) {
                const auto outcome = patch_call->outcome;
                if (patch_call->record < entry.turn || !outcome || *outcome < shown_from) continue;
                const auto line =
                    TRY(files::read_at(file, patch_call->line.offset, patch_call->line.length));
                parse_rollout_event(parser.parse_within_limits(line), patch_call->record, style_,
                                    questions);
            }
            if (at < start && !entry.is_form) continue;

            const auto line = TRY(files::read_at(file, entry.line.offset, entry.line.length));
            auto item = parse_rollout_event(parser.parse_within_limits(line), entry.record, style_,
                                            questions);
            if (!item || item->id != entry.id) return fail("the rollout differs from its index");
            if (at >= start) items.push_back(std::move(*item));
        }
        return items;
    }

    Checksum checksum_;
    std::optional<files::Status> status_;
    uint64_t indexed_bytes_ = 0;
    bool ends_inside_line_ = false;
    /// Inside a line too long to read, which is skipped.
    bool in_long_line_ = false;

    EventStyle style_ = EventStyle::Older;
    RolloutQuestionState questions_;
    uint64_t record_count_ = 0;
    uint64_t turn_start_ = 0;
    /// A plan from this record on is revised by the next one; an older one stays.
    uint64_t plan_start_ = 0;

    std::vector<Entry> entries_;
    /// The records of patches, which give no item but name the files of one, in file order.
    std::vector<PatchCall> patch_calls_;
    /// The patch calls whose outcome is still to come, with their call ids.
    std::vector<std::pair<size_t, std::string>> open_patch_calls_;
    size_t memory_bytes_ = 0;
};

ThreadPage read_rollout_page(const Path& rollout, std::optional<std::string_view> before,
                             size_t limit) {
    RolloutEvents events;
    const auto read =
        for_each_rollout_line(rollout, [&](std::string_view line) { events.add(line); });
    return agent_files::thread_page_bounds(read ? events.take() : std::vector<ThreadItem>{}, before,
                                           limit);
}

}  // namespace

class RolloutIndexes::Index {
public:
    ThreadPage page(const Path& rollout, std::optional<std::string_view> before, size_t limit) {
        std::lock_guard lock(mutex_);
        if (is_compressed(rollout)) {
            return before ? read_rollout_page(rollout, before, limit)
                          : newest_compressed_page(rollout, limit);
        }
        auto page = indexed_page(rollout, before, limit);
        if (!page || lines_.memory_bytes() > largest_index_bytes) lines_ = {};
        return page ? std::move(*page) : read_rollout_page(rollout, before, limit);
    }

private:
    struct CachedPage {
        files::Status status;
        size_t limit;
        ThreadPage page;
    };

    Result<ThreadPage> indexed_page(const Path& rollout, std::optional<std::string_view> before,
                                    size_t limit) {
        const auto file = TRY(files::open_to_read(rollout));
        TRY(lines_.catch_up(file, TRY(files::status(file))));
        return lines_.page(file, before, limit);
    }

    ThreadPage newest_compressed_page(const Path& rollout, size_t limit) {
        const auto status = files::status(rollout);
        if (status && cached_ && cached_->status == *status && cached_->limit == limit) {
            return cached_->page;
        }
        cached_.reset();
        auto page = read_rollout_page(rollout, std::nullopt, limit);
        if (status && json::to_text(page).size() <= largest_cached_page_bytes) {
            cached_ = CachedPage{*status, limit, page};
        }
        return page;
    }

    LineIndex lines_;
    std::optional<CachedPage> cached_;
    std::mutex mutex_;
};

ThreadPage RolloutIndexes::page(const Path& rollout, std::optional<std::string_view> before,
                                size_t limit) {
    return index_for(rollout)->page(rollout, before, limit);
}

std::shared_ptr<RolloutIndexes::Index> RolloutIndexes::index_for(const Path& rollout) {
    std::lock_guard lock(mutex_);
    const auto known = std::ranges::find_if(
        indexes_, [&](const auto& entry) { return paths::same_components(entry.first, rollout); });
    if (known != indexes_.end()) {
        indexes_.splice(indexes_.begin(), indexes_, known);
    } else {
        indexes_.emplace_front(rollout, std::make_shared<Index>());
        if (indexes_.size() > most_indexes) indexes_.pop_back();
    }
    return indexes_.front().second;
}

}  // namespace pelko::codex_files
