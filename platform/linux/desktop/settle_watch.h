#pragma once

#include <vector>

#include "platform/linux/desktop/toolkit_panels.h"

namespace pelko::platform {

/// When a transparent web view that keeps what it drew is to paint itself afresh (`FreshPainting`
/// does it with the toolkit's timers and views): once the areas that its page marks no longer
/// cover all that they did, and from then on whenever the page draws a part of the view near the
/// areas' edges, where each frame darkens the soft shadows and a part's border leaves a hard edge
/// in them, however late that frame comes. The view paints afresh once it has held still for longer
/// than the page takes between its frames there, or, while it goes on drawing there for longer than
/// two seconds, once then and again when it stops, or when the areas uncover something anew. Times
/// are the monotonic clock's microseconds.
class SettleWatch {
public:
    /// How long at least the view holds still before it paints afresh: the page reports its areas
    /// every few frames while they move.
    static constexpr guint settle_ms = 120;

    SettleWatch();

    /// When the view that is to paint afresh has held still for long enough, should the page draw
    /// nothing more near the areas' edges: a while after the last that `follow` or `drew` heard of,
    /// twice as long as the page lately took between its frames there, so that a slow animation,
    /// which has each frame come later than the least wait, is waited for as a fast one is; and no
    /// later than two seconds into a wait that is not to outlast the page's drawing.
    gint64 settles_at() const;

    /// The areas that the page marks now, in the window's points. True when the view is to paint
    /// afresh once it holds still; false when nothing is due, as where the areas have come back
    /// over all that they uncovered and the page has drawn nothing near their edges since.
    bool follow(const std::vector<Rect>& areas, gint64 now);
    /// The view, placed at `view` in the window, drew `drawn` of itself, counted from its own top
    /// left. True when it is to hold still for a moment longer before it paints afresh.
    bool drew(const GdkRectangle& drawn, const GdkRectangle& view, gint64 now);
    /// The view has held still: what the areas cover now is all that it shows.
    void settled();
    /// The view has started painting afresh, on clear canvases.
    void painted(gint64 now);

private:
    bool is_waiting() const { return uncovered_ || drawn_near_edges_; }
    /// The page drew near the areas' edges: true while the view is to go on waiting.
    bool wait_for_drawing(gint64 now);
    /// The page drew a frame near the areas' edges, whether the view waits or not.
    void heard_frame(gint64 now);
    /// When the view has held still for longer than the page lately took between its frames.
    gint64 quiet_until() const;

    /// What the marked areas have covered since the view last settled.
    Region covered_;
    /// The areas that the page marks now, as it gave them and as a region.
    std::vector<Rect> areas_;
    Region now_;
    /// The areas less their edges: what the page draws there is opaque.
    Region inside_;
    /// When the areas last moved by more than a relayout's slack.
    gint64 changed_at_ = 0;
    /// The areas leave uncovered something that they covered when the view last held still.
    bool uncovered_ = false;
    /// The page has drawn near the areas' edges since the view last held still.
    bool drawn_near_edges_ = false;
    /// The view has held still since the areas last uncovered what they had covered.
    bool settled_ = false;
    /// When the view began to wait, which it has done since.
    gint64 waiting_since_ = 0;
    /// This wait has lasted too long: the view paints afresh while the page goes on drawing.
    bool overrun_ = false;
    /// The last wait overran, so this one lasts until the page stops drawing near the edges, or
    /// until the areas uncover something anew.
    bool unbounded_ = false;
    /// Since painting afresh, the view has drawn only all of itself, each time within a moment of
    /// the last: the clear canvases of its two sizes, and the page laid out anew at its size, on
    /// which it lays nothing over what it drew before.
    bool fresh_ = false;
    /// When the view started painting afresh, or last drew all of itself since.
    gint64 fresh_at_ = 0;
    /// When the view last heard of a change that it is to wait for.
    gint64 heard_at_ = 0;
    /// When the page last drew a frame near the areas' edges; and the longest time between two of
    /// its frames there since it last went on drawing after a pause, which is its animation's pace.
    gint64 last_frame_at_ = 0;
    gint64 frame_gap_ = 0;
};

}  // namespace pelko::platform
