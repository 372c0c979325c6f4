/*
 * Finds rollout files by thread id and streams their lines, whether they are plain or
 * zstd-compressed. Two block readers, one that decompresses and one that reads from an offset,
 * feed a line splitter, which the forward readers build on. A separate reader walks plain files
 * backwards, and its offsets tell a second, forward pass where to begin. No state is kept between
 * calls: each opens its file anew.
 */
#include "core/agent_files/codex/rollout_files.h"

#include <zstd.h>

#include <cstring>
#include <deque>
#include <ranges>

#include "base/files.h"
#include "base/text.h"
#include "core/agent_files/file_lines.h"

namespace pelko::codex_files {

namespace {

/// Year, month and day.
constexpr int date_folder_levels = 3;

constexpr size_t plain_block_bytes = 256 << 10;
/// A turn's last lines are nearly always in the last block.
constexpr size_t backward_block_bytes = 256 << 10;

/// Hands the decompressed bytes on block by block, for as long as `take` returns true.
Result<void> decompress(const Path& path, const std::function<bool(std::string_view)>& take) {
    const auto file = TRY(files::open_to_read(path));
    const std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> context(ZSTD_createDCtx(),
                                                                       ZSTD_freeDCtx);
    std::string block(ZSTD_DStreamOutSize(), '\0');
    bool is_inside_frame = false;
    for (uint64_t offset = 0;;) {
        const auto packed = TRY(files::read_at(file, offset, ZSTD_DStreamInSize()));
        if (packed.empty()) break;
        offset += packed.size();
        for (ZSTD_inBuffer input{packed.data(), packed.size(), 0}; input.pos < input.size;) {
            ZSTD_outBuffer output{block.data(), block.size(), 0};
            const size_t outcome = ZSTD_decompressStream(context.get(), &output, &input);
            if (ZSTD_isError(outcome)) return fail(ZSTD_getErrorName(outcome));
            // zstd returns 0 only once a frame is fully decoded and flushed, so a file that ends
            // on any other outcome was cut off inside a frame. Several frames in a row are fine.
            is_inside_frame = outcome != 0;
            // Stopping early counts as success, so damage beyond that point goes unnoticed.
            if (!take(std::string_view(block).substr(0, output.pos))) return {};
        }
    }
    if (is_inside_frame) return fail("the compressed file is cut short");
    return {};
}

Result<void> read_plain(const Path& path, const std::function<bool(std::string_view)>& take,
                        uint64_t from = 0) {
    const auto file = TRY(files::open_to_read(path));
    // Reads until a block comes back empty rather than up to a size taken beforehand, so lines
    // appended meanwhile are handed over too.
    for (uint64_t offset = from;;) {
        const auto block = TRY(files::read_at(file, offset, plain_block_bytes));
        if (block.empty() || !take(block)) return {};
        offset += block.size();
    }
}

}  // namespace

Path live_rollouts_folder(const Path& codex_home) {
    return codex_home / "sessions";
}

Path archived_rollouts_folder(const Path& codex_home) {
    return codex_home / "archived_sessions";
}

std::vector<Path> scan_rollout_dirs(const Path& codex_home) {
    std::vector<Path> folders{live_rollouts_folder(codex_home)};
    for (int level = 0; level < date_folder_levels; ++level) {
        // The exchange empties `folders` while its old content is walked, so each pass replaces
        // the parents with their children. Reversing the entries at every level keeps the order
        // consistent across years, months and days.
        for (const Path& parent : std::exchange(folders, {})) {
            auto entries = files::entries(parent);
            for (auto& entry : entries | std::views::reverse) {
                if (files::is_folder(entry.path)) folders.push_back(std::move(entry.path));
            }
        }
    }
    return folders;
}

std::optional<std::string_view> rollout_stem(std::string_view file_name) {
    const auto rest = text::strip_prefix(file_name, "rollout-");
    if (!rest) return std::nullopt;
    // "rollout-a.jsonl.zst" and "rollout-a.jsonl" both give "a"; without ".jsonl" there is no
    // stem.
    return text::strip_suffix(text::strip_suffix(*rest, ".zst").value_or(*rest), ".jsonl");
}

std::optional<Path> find_rollout_file(const Path& folder, std::string_view thread_id) {
    // An empty id would make the ending a bare "-", which could match an unrelated file.
    if (thread_id.empty()) return std::nullopt;
    const std::string ending = fmt::format("-{}", thread_id);
    for (auto& entry : files::entries(folder)) {
        const auto stem = rollout_stem(entry.name);
        // The hyphen in the ending keeps an id from matching the tail of a longer one: "ab" finds
        // "x-ab" but not "x-cab".
        if (stem && (stem == thread_id || stem->ends_with(ending))) return std::move(entry.path);
    }
    return std::nullopt;
}

std::optional<Path> find_live_rollout(const Path& codex_home, std::string_view thread_id) {
    for (const Path& day : scan_rollout_dirs(codex_home)) {
        if (auto rollout = find_rollout_file(day, thread_id)) return rollout;
    }
    return std::nullopt;
}

std::optional<Path> find_rollout(const Path& codex_home, std::string_view thread_id) {
    // The live folders come first, so a thread present in both places resolves to its live file.
    if (auto rollout = find_live_rollout(codex_home, thread_id)) return rollout;
    return find_rollout_file(archived_rollouts_folder(codex_home), thread_id);
}

bool is_compressed(const Path& rollout) {
    // Goes by the name alone; the content is not looked at.
    return rollout.extension() == ".zst";
}

Result<std::string> read_rollout(const Path& rollout, size_t limit) {
    if (!is_compressed(rollout)) {
        return limit == SIZE_MAX ? files::read(rollout) : files::read_head(rollout, limit);
    }
    std::string text;
    TRY(decompress(rollout, [&](std::string_view block) {
        // The subtraction cannot wrap, because reading stops once `text` reaches the limit. With a
        // limit of 10 and 8 bytes held, the next block adds at most 2.
        text.append(block.substr(0, limit - text.size()));
        return text.size() < limit;
    }));
    return text;
}

/// The lines from `from` on, which is where one begins; a compressed rollout is read from its
/// start.
Result<void> for_each_line_from(const Path& rollout, uint64_t from,
                                const std::function<void(std::string_view line)>& take) {
    agent_files::LineSplitter lines({.line = [&](std::string_view line, uint64_t) {
        line = text::strip_suffix(line, "\n").value_or(line);
        take(text::strip_suffix(line, "\r").value_or(line));
    }});
    const auto add = [&](std::string_view block) {
        lines.add(block);
        return true;
    };
    // `from` counts bytes of the plain file and is not used for a compressed one.
    TRY(is_compressed(rollout) ? decompress(rollout, add) : read_plain(rollout, add, from));
    lines.finish();
    return {};
}

Result<void> for_each_rollout_line(const Path& rollout,
                                   const std::function<void(std::string_view line)>& take) {
    return for_each_line_from(rollout, 0, take);
}

Result<void> for_each_line_from_end(
    const Path& rollout, const std::function<bool(std::string_view line, uint64_t offset)>& take) {
    const auto file = TRY(files::open_to_read(rollout));
    const auto status = TRY(files::status(file));
    const auto hand_over = [&](std::string_view line, uint64_t offset) {
        line = text::strip_suffix(line, "\r").value_or(line);
        // With its line feed, as the forward reader counts it.
        if (line.empty() || line.size() + 1 >= longest_rollout_line_bytes) return true;
        return take(line, offset);
    };
    // The end of the line that the block read last begins inside: enough of it to tell whether the
    // whole line is too long, and all of it when it is not.
    std::string cut_end;
    // The size is taken once, so lines appended during the walk are not seen.
    for (uint64_t end = status.size; end > 0;) {
        const uint64_t start = end - std::min<uint64_t>(end, backward_block_bytes);
        // Joining the kept piece behind the earlier block makes a split line whole, and offsets
        // still count from `start`. With blocks of 2 bytes, "ab\ncde" yields "de", then "\nc" +
        // "de", which hands over "cde" at offset 3.
        const auto text = TRY(files::read_at(file, start, end - start)) + cut_end;
        size_t stop = text.size();
        while (const auto* line_break =
                   static_cast<const char*>(memrchr(text.data(), '\n', stop))) {
            const size_t begin = line_break - text.data() + 1;
            if (!hand_over(std::string_view(text).substr(begin, stop - begin), start + begin))
                return {};
            // Leaves out the line break just found, or the next search would find it again.
            stop = begin - 1;
        }
        // Caps what is carried from block to block, so a huge line costs little memory yet stays
        // long enough to be passed over.
        cut_end = text.substr(0, std::min(stop, longest_rollout_line_bytes + 1));
        end = start;
    }
    // No line break precedes the file's first line, so the loop leaves it here. For an empty file
    // this is empty and is skipped.
    hand_over(cut_end, 0);
    return {};
}

Result<void> for_each_last_line(const Path& rollout,
                                const std::function<bool(std::string_view line)>& needed,
                                const std::function<void(std::string_view line)>& take) {
    uint64_t from = 0;
    if (!is_compressed(rollout)) {
        // Starting at the end means that nothing already there is handed over if the newest line
        // is not needed. With lines at 0, 10 and 20, of which the last two are needed, `from` ends
        // at 10.
        from = TRY(files::status(rollout)).size;
        TRY(for_each_line_from_end(rollout, [&](std::string_view line, uint64_t offset) {
            if (!needed(line)) return false;
            from = offset;
            return true;
        }));
    }
    // Lines appended since the backward pass reach `take` without `needed` being asked.
    return for_each_line_from(rollout, from, take);
}

std::string read_rollout_tail(const Path& rollout, size_t limit) {
    if (!is_compressed(rollout)) return agent_files::read_file_tail(rollout, limit).value_or("");
    // A compressed rollout has no end to seek to: its lines pass, and the last ones are kept.
    std::deque<std::string> kept;
    size_t kept_bytes = 0;
    const auto read = for_each_rollout_line(rollout, [&](std::string_view line) {
        // The extra byte stands for the line break. With a limit of 10, two lines of 4 bytes fit
        // exactly, and a third pushes out the first. A single line of 10 bytes counts as 11 and is
        // dropped itself, leaving nothing.
        kept_bytes += kept.emplace_back(line).size() + 1;
        while (kept_bytes > limit) {
            kept_bytes -= kept.front().size() + 1;
            kept.pop_front();
        }
    });
    // A fault partway discards the lines kept so far, since they may not be the last ones.
    if (!read) return "";
    return text::lossy_utf8(text::join(kept, "\n"));
}

}  // namespace pelko::codex_files
