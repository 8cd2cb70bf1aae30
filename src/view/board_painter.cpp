/*
 * Paints the board view onto a PaintSurface. It draws the background, then the board rectangle,
 * then the job's records in order: holes as filled squares and moves as lines. Located pads come
 * last, with their outlines, numbers and residual lines. RepaintRegion skips records and lines
 * outside the rectangles being repainted. PenState avoids selecting the same pen again for
 * consecutive lines. HoleColour picks each hole's colour from the scene's excluded and highlighted
 * tools.
 */
#include "view/board_painter.h"

#include <algorithm>
#include <iterator>

namespace holvane {
namespace {

// Rectangles are half-open, so ones that only touch (a.right == b.left) do not overlap.
bool Overlap(const ScreenRect& a, const ScreenRect& b) {
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

// The pixels a line of the widest pen can touch.
ScreenRect LineBounds(ScreenPoint from, ScreenPoint to) {
    // The +1 makes right and bottom exclusive: a line from (10,10) to (20,10) gives {8,8,23,13}.
    constexpr int kReach = 2;
    return {std::min(from.x, to.x) - kReach, std::min(from.y, to.y) - kReach,
            std::max(from.x, to.x) + kReach + 1, std::max(from.y, to.y) + kReach + 1};
}

// Selects pens on the surface only when the pen changes.
class PenState {
public:
    explicit PenState(PaintSurface& surface) : m_surface(surface) {}
    // Only records the wish; the surface hears of it when a line is drawn, so pens chosen for
    // skipped lines cost nothing.
    void select(Pen pen) { m_wanted = pen; }
    void line(ScreenPoint from, ScreenPoint to) {
        // m_any forces the first line to select its pen, since m_selected starts as Frame without
        // the surface having been told.
        if (m_selected != m_wanted || !m_any) {
            m_surface.selectPen(m_wanted);
            m_selected = m_wanted;
            m_any = true;
        }
        m_surface.drawLine(from, to);
    }

private:
    PaintSurface& m_surface;
    Pen m_wanted = Pen::Frame;
    Pen m_selected = Pen::Frame;
    bool m_any = false;
};

// A hole's colour: its tool's, or dimmed when its tool is left out or another is highlighted.
Rgb HoleColour(const BoardScene& scene, const NCTool* tool) {
    // A hole without a tool gets kHitColour, or is dimmed whenever any tool is highlighted.
    if (!tool)
        return scene.highlightedTool >= 0 ? kDimmedColour : kHitColour;
    if (scene.excludedTools.count(tool->number) ||
        (scene.highlightedTool >= 0 && scene.highlightedTool != tool->number))
        return kDimmedColour;
    return ToolColour(tool->number);
}

}  // namespace

Rgb ToolColour(int toolNumber) {
    constexpr int count = static_cast<int>(std::size(kToolColours));
    // Tool 1 maps to the first colour, and the double modulo keeps zero and negative numbers in
    // range: with 8 colours, tool 9 gives 0 and tool 0 gives 7.
    const int index = ((toolNumber - 1) % count + count) % count;
    return kToolColours[index];
}

RepaintRegion::RepaintRegion(std::vector<ScreenRect> rects) : m_rects(std::move(rects)) {
    if (m_rects.empty())
        return;
    m_everything = false;
    // Seeding with the first rect keeps the union from taking in a default rect's corner.
    m_bounds = m_rects.front();
    for (const ScreenRect& r : m_rects) {
        m_bounds.left = std::min(m_bounds.left, r.left);
        m_bounds.top = std::min(m_bounds.top, r.top);
        m_bounds.right = std::max(m_bounds.right, r.right);
        m_bounds.bottom = std::max(m_bounds.bottom, r.bottom);
    }
}

bool RepaintRegion::intersectsOneOf(const ScreenRect& r) const {
    return std::any_of(m_rects.begin(), m_rects.end(),
                       [&](const ScreenRect& clip) { return Overlap(clip, r); });
}

void PaintBoard(PaintSurface& surface, const BoardView& view, NCJob* job, const BoardScene& scene,
                const RepaintRegion& region) {
    const ScreenRect& area = view.drawArea;
    surface.fillRect(area, kBackgroundColour);
    if (!job)
        return;
    // Squares near the edge are cut at the edge of the drawing, never drawn over the controls.
    auto fill = [&](const ScreenRect& r, Rgb colour) {
        // Clamps each square to drawArea.
        surface.fillRect({std::max(r.left, area.left), std::max(r.top, area.top),
                          std::min(r.right, area.right), std::min(r.bottom, area.bottom)},
                         colour);
    };
    // Fills in the screen positions that BoardRectangle and every record's screenRect and screenPt
    // are read from below.
    ComputeScreenPositions(view, *job);
    fill(BoardRectangle(view, *job, job->screenPositionsFit.markerSize), kBoardColour);

    PenState pen(surface);
    pen.select(Pen::Frame);
    const auto& coords = job->coords();
    const NCTool* lastTool = nullptr;
    // Starts as the colour for no tool, matching lastTool == nullptr.
    Rgb toolColour = HoleColour(scene, nullptr);
    if (!coords.empty()) {
        // prev starts at the first record, so that record's line runs from its own point to
        // itself.
        ScreenPoint prev = coords.front()->screenPt;
        for (const NCCoord* record : coords) {
            const auto* point = AsRoute(record);
            // Holes are drawn only with scene.drill and routes only with scene.route; prev
            // advances either way, so a hidden record still starts the next line.
            if (!point && scene.drill) {
                if (region.intersects(record->screenRect)) {
                    // lastTool changes only for holes inside the region, so a colour is looked up
                    // once per run of painted holes sharing a tool.
                    if (record->tool != lastTool) {
                        lastTool = record->tool;
                        toolColour = HoleColour(scene, lastTool);
                    }
                    const bool marked = record == view.selectedCoord || record == view.hoveredCoord;
                    const Rgb colour = record == view.selectedCoord  ? kSelectedColour
                                       : record == view.hoveredCoord ? kHoveredColour
                                                                     : toolColour;
                    const ScreenRect& r = record->screenRect;
                    // Marked squares smaller than 5 pixels a side get a plain fill instead of the
                    // rim and an inner square.
                    if (marked && r.right - r.left >= 5 && r.bottom - r.top >= 5) {
                        // A white rim sets the hovered and the selected hole apart from
                        // holes of any colour around it.
                        fill(r, kMarkRimColour);
                        fill(Grown(r, -1), colour);
                    } else {
                        fill(r, colour);
                    }
                }
                // Lines are skipped, not clipped, when their bounds miss every repaint rect.
                pen.select(Pen::Travel);
                if (region.intersects(LineBounds(prev, record->screenPt)))
                    pen.line(prev, record->screenPt);
            } else if (point && scene.route) {
                pen.select(point->toolDown ? Pen::Cut : Pen::Travel);
                if (region.intersects(LineBounds(prev, record->screenPt)))
                    pen.line(prev, record->screenPt);
            }
            prev = record->screenPt;
        }
    }
    // Each located pad: an outline two pixels outside its square, and its number beside it.
    pen.select(Pen::Located);
    // number counts located pads from 1 and indexes residualMarks at number − 1; pads beyond
    // residualMarks get no residual line.
    int number = 0;
    for (const NCCoord* record : scene.located) {
        ++number;
        const ScreenRect r = Grown(record->screenRect, 2);
        const ScreenPoint corners[] = {{r.left, r.top},
                                       {r.left, r.bottom},
                                       {r.right, r.bottom},
                                       {r.right, r.top},
                                       {r.left, r.top}};
        // Five corners close the outline with four lines; these lines and the label are drawn
        // without a region test.
        for (int i = 0; i < 4; ++i)
            pen.line(corners[i], corners[i + 1]);
        surface.drawText({r.right + 2, r.top - 2}, std::to_string(number), kLocatedColour);
        if (static_cast<std::size_t>(number) <= scene.residualMarks.size()) {
            const ScreenPoint offset = scene.residualMarks[number - 1];
            // A zero offset draws no line.
            if (offset.x != 0 || offset.y != 0) {
                const ScreenPoint from = record->screenPt;
                pen.line(from, {from.x + offset.x, from.y + offset.y});
            }
        }
    }
}

}  // namespace holvane
