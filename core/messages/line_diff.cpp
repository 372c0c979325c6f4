/*
 * Compares two lists of lines by divide and conquer. append_diff takes off the equal lines at both
 * ends, asks find_middle for a point on a shortest edit path, and repeats this on the parts before
 * and after that point. All parts append to one vector in order, so no merging is needed. When the
 * deadline passes, the failure travels up through the recursion and diff_lines drops what was
 * collected.
 */
#include "core/messages/line_diff.h"

#include "base/clock.h"

namespace pelko::messages {
namespace {

using Lines = std::span<const std::string_view>;

/// A place in the edit graph: how many lines of each version lie behind it.
struct Point {
    std::ptrdiff_t x;
    std::ptrdiff_t y;
};

/// How far the search from one corner of the edit graph has come on each diagonal x − y.
class Frontier {
public:
    // One spare diagonal on each side, because advance reads both neighbours. Three rounds give
    // middle_ 4 and nine slots, for the diagonals −4 to 4.
    explicit Frontier(std::ptrdiff_t rounds)
        : middle_(rounds + 1), furthest_(size_t(2 * middle_ + 1), unreached) {}

    /// The furthest point of a diagonal after one more edit and the equal lines that follow it.
    std::optional<Point> advance(std::ptrdiff_t diagonal, Point corner, auto lines_are_equal) {
        // A search begins at its corner, on diagonal 0. Elsewhere the value from two rounds ago is
        // the starting candidate.
        std::ptrdiff_t x = diagonal == 0 && at(0) == unreached ? 0 : at(diagonal);
        // From the diagonal above, x stays and y grows by one: a line is added. An unreached
        // neighbour is −1 and cannot raise the maximum.
        if (const auto above = at(diagonal + 1); above - diagonal <= corner.y) {
            x = std::max(x, above);
        }
        // From the diagonal below, x grows by one: a line is removed. Here unreached must be ruled
        // out, since −1 + 1 would pass for a real position.
        if (const auto left = at(diagonal - 1); left != unreached && left < corner.x) {
            x = std::max(x, left + 1);
        }
        if (x == unreached) return std::nullopt;
        while (x < corner.x && x - diagonal < corner.y && lines_are_equal(x, x - diagonal)) ++x;
        furthest_[size_t(middle_ + diagonal)] = x;
        return Point{x, x - diagonal};
    }

    /// Whether this search has come at least to `x` on the diagonal.
    bool covers(std::ptrdiff_t diagonal, std::ptrdiff_t x) const {
        // The mirrored diagonal can lie outside the array when the versions differ in length, so
        // the range is tested before the lookup.
        return std::abs(diagonal) <= middle_ && at(diagonal) >= x;
    }

private:
    static constexpr std::ptrdiff_t unreached = -1;
    std::ptrdiff_t at(std::ptrdiff_t diagonal) const {
        return furthest_[size_t(middle_ + diagonal)];
    }

    std::ptrdiff_t middle_;
    std::vector<std::ptrdiff_t> furthest_;
};

/// A point halfway along a shortest edit path, where the searches from both ends meet (Myers, "An
/// O(ND) Difference Algorithm and Its Variations", the linear-space refinement).
std::optional<Point> find_middle(Lines before, Lines after, Instant deadline) {
    const Point corner{std::ssize(before), std::ssize(after)};
    // A path has at most as many edits as there are lines in both versions, and each search makes
    // half of them, rounded up: 3 and 2 lines give 3 rounds.
    const auto rounds = (corner.x + corner.y + 1) / 2;
    const auto equal_from_start = [&](auto x, auto y) {
        return before.begin()[x] == after.begin()[y];
    };
    const auto equal_from_end = [&](auto x, auto y) {
        return before.rbegin()[x] == after.rbegin()[y];
    };
    const auto mirrored = [&](Point point) {
        // The backward search counts from the end. With the corner at (5, 4), its point (2, 1) is
        // (3, 3) from the start.
        return Point{corner.x - point.x, corner.y - point.y};
    };
    const auto meets = [&](Point point, const Frontier& other) {
        const auto [x, y] = mirrored(point);
        return other.covers(x - y, x);
    };

    Frontier forward(rounds);
    Frontier backward(rounds);
    for (std::ptrdiff_t edits = 0; edits <= rounds && steady_now() <= deadline; ++edits) {
        // The parity of the diagonal is that of the number of edits. The skipped neighbours thus
        // still hold the results of the previous round, which advance builds on.
        for (auto diagonal = -edits; diagonal <= edits; diagonal += 2) {
            const auto point = forward.advance(diagonal, corner, equal_from_start);
            if (point && meets(*point, backward)) return point;
        }
        for (auto diagonal = -edits; diagonal <= edits; diagonal += 2) {
            const auto point = backward.advance(diagonal, corner, equal_from_end);
            if (point && meets(*point, forward)) return mirrored(*point);
        }
    }
    return std::nullopt;
}

void append(std::vector<DiffLine>& diff, LineChange change, Lines lines) {
    for (const auto line : lines) diff.push_back({change, line});
}

bool append_diff(std::vector<DiffLine>& diff, Lines before, Lines after, Instant deadline) {
    const size_t same_start = size_t(std::ranges::mismatch(before, after).in1 - before.begin());
    append(diff, LineChange::Kept, before.first(same_start));
    // Cut before the equal end is sought, so that no line is counted in both. For "a" against "a",
    // "a" the start takes the one line, and the other is added.
    before = before.subspan(same_start);
    after = after.subspan(same_start);

    const auto last_difference =
        std::mismatch(before.rbegin(), before.rend(), after.rbegin(), after.rend()).first;
    const auto same_end = before.last(size_t(last_difference - before.rbegin()));
    before = before.first(before.size() - same_end.size());
    after = after.first(after.size() - same_end.size());

    if (before.empty() || after.empty()) {
        append(diff, LineChange::Removed, before);
        append(diff, LineChange::Added, after);
    } else {
        // Both parts are non-empty and differ in their first and last lines, so at least two edits
        // remain. The middle is therefore at neither corner, and both halves are smaller.
        const auto middle = find_middle(before, after, deadline);
        if (!middle) return false;
        const auto x = size_t(middle->x);
        const auto y = size_t(middle->y);
        if (!append_diff(diff, before.first(x), after.first(y), deadline) ||
            !append_diff(diff, before.subspan(x), after.subspan(y), deadline)) {
            return false;
        }
    }
    append(diff, LineChange::Kept, same_end);
    return true;
}

}  // namespace

std::optional<std::vector<DiffLine>> diff_lines(Lines before, Lines after, Instant deadline) {
    std::vector<DiffLine> diff;
    if (!append_diff(diff, before, after, deadline)) return std::nullopt;

    const auto is_kept = [](const DiffLine& line) { return line.change == LineChange::Kept; };
    for (auto block = diff.begin(); block != diff.end();) {
        block = std::find_if_not(block, diff.end(), is_kept);
        const auto block_end = std::find_if(block, diff.end(), is_kept);
        // Stable, so each kind keeps its order: +a −b +c −d becomes −b −d +a +c.
        std::stable_partition(block, block_end, [](const DiffLine& line) {
            return line.change == LineChange::Removed;
        });
        block = block_end;
    }
    return diff;
}

}  // namespace pelko::messages
