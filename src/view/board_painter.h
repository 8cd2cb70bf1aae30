#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "job/nc_job.h"
#include "view/board_view.h"

namespace holvane {

struct Rgb {
    std::uint8_t red;
    std::uint8_t green;
    std::uint8_t blue;
    bool operator==(const Rgb&) const = default;
};

inline constexpr Rgb kBackgroundColour{255, 255, 255};
inline constexpr Rgb kBoardColour{200, 230, 20};
inline constexpr Rgb kHitColour{255, 0, 0};  // a hit without a tool
// Holes take their tool's colour (by tool number), all dark enough to stand out on the board.
inline constexpr Rgb kToolColours[] = {{255, 0, 0},   {0, 128, 128}, {200, 90, 0},  {128, 0, 0},
                                       {200, 0, 160}, {0, 100, 0},   {100, 60, 20}, {90, 90, 160}};
// Holes of tools that are left out or not highlighted: faint on the board.
inline constexpr Rgb kDimmedColour{170, 190, 60};
// The colour of a tool's holes.
Rgb ToolColour(int toolNumber);
// The hovered, selected and located pads stand out from the board and from each other: blue
// (6:1 against the board), black (15:1) and a violet outline with the pad's number (4.7:1).
inline constexpr Rgb kHoveredColour{0, 0, 255};
inline constexpr Rgb kSelectedColour{0, 0, 0};
inline constexpr Rgb kMarkRimColour{255, 255, 255};  // round the hovered and the selected hole
inline constexpr Rgb kLocatedColour{150, 0, 200};

// The pens of the drawing.
enum class Pen {
    Frame,    // black, 2 pixels, solid: selected first
    Travel,   // gray RGB(128, 128, 128), 1 pixel, dotted: lines to hits and to rapid points
    Cut,      // black, 2 pixels, solid: lines to cutting points
    Located,  // kLocatedColour, 2 pixels, solid: outlines of located pads
};

// What the drawing is drawn on: the window, or an image in tests and benchmarks.
class PaintSurface {
public:
    virtual ~PaintSurface() = default;
    // Fills the half-open rectangle.
    virtual void fillRect(const ScreenRect& rect, Rgb colour) = 0;
    virtual void selectPen(Pen pen) = 0;
    virtual void drawLine(ScreenPoint from, ScreenPoint to) = 0;
    // Writes a short text in the dialog's font whose top left corner is at.
    virtual void drawText(ScreenPoint at, const std::string& text, Rgb colour) = 0;
};

// The part of the window being repainted: drawing outside it would be clipped away, so it is
// skipped. No rectangles means everything.
class RepaintRegion {
public:
    RepaintRegion() = default;
    explicit RepaintRegion(std::vector<ScreenRect> rects);

    // Asked for every square and line of every repaint: the common answers come inline.
    bool intersects(const ScreenRect& r) const {
        if (m_everything)
            return true;
        if (r.right <= m_bounds.left || m_bounds.right <= r.left || r.bottom <= m_bounds.top ||
            m_bounds.bottom <= r.top)
            return false;
        return m_rects.size() == 1 || intersectsOneOf(r);
    }

private:
    bool intersectsOneOf(const ScreenRect& r) const;

    std::vector<ScreenRect> m_rects;
    ScreenRect m_bounds;  // around all of them, for a quick first test
    bool m_everything = true;
};

// What to draw besides the job.
struct BoardScene {
    bool drill = true;                    // the "Drill" box: show hits
    bool route = true;                    // the "Route" box: show route points
    std::vector<const NCCoord*> located;  // records outlined and numbered 1, 2, 3, in order
    // For each located record, where the registration puts it, in pixels from it (magnified):
    // drawn as a short line.
    std::vector<ScreenPoint> residualMarks;
    int highlightedTool = -1;     // its holes keep their colour, the others are dimmed
    std::set<int> excludedTools;  // their holes are dimmed
};

// Repaints drawArea: white, then (with a job) the screen positions, the board's extent, every
// hit square and every line in file order, and the located records outlined and numbered.
// Nothing is filled outside drawArea.
void PaintBoard(PaintSurface& surface, const BoardView& view, NCJob* job, const BoardScene& scene,
                const RepaintRegion& region);

}  // namespace holvane
