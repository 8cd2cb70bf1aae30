#pragma once

#include <string>
#include <vector>

#include "job/nc_job.h"

namespace holvane {

// The view state of the board drawing, held by the main dialog for its whole life.
struct BoardView {
    ScreenRect drawArea;               // client pixels where the board is drawn
    double viewScale = 1.0;            // pixels per job unit
    int viewOriginX = 0;               // client x of the board's minX
    int viewOriginY = 0;               // client y of the board's minY (board y up, client y down)
    NCCoord* hoveredCoord = nullptr;   // record under the pointer, not owned
    NCCoord* selectedCoord = nullptr;  // record chosen by the last click, not owned
    double rotation = 0.0;             // degrees, grows by 90 per Rotate, never reduced
    bool flipped = false;              // mirror state
    double fitScale = 1.0;             // the scale that shows the whole board

    // Forgets every reference into a job, and the transform, as a new file is opened.
    void resetForNewJob();
};

// Where the resizable pieces of the window go for a client area of width by height.
struct WindowLayout {
    ScreenRect log;       // message log: 4 pixels from each side and above the status bar
    ScreenRect drawArea;  // from 8 below the Flip button to 4 above the log
};
WindowLayout LayoutControls(int clientWidth, int clientHeight, int statusBarHeight, int logHeight,
                            int flipButtonBottom);

// Truncates toward zero, holding the result inside the range of int (NaN gives 0).
int TruncateToInt(double value);

// Fits the job's bounds into view.drawArea: a uniform scale with a 5 % margin on the tighter
// axis, the board centred. Bounds that are a single point fit as one job unit around it.
void FitView(BoardView& view, const NCJob& job);

// How far the view may zoom in from the whole board, and out.
inline constexpr double kMaxZoomIn = 2000.0;
inline constexpr double kMaxZoomOut = 0.1;

// Multiplies the scale by factor (within kMaxZoomOut..kMaxZoomIn of the fit's scale) keeping
// the board point under the client pixel (px, py) where it is.
void ZoomAbout(BoardView& view, const NCJob& job, int px, int py, double factor);

// Moves the drawing by (dx, dy) client pixels.
void PanBy(BoardView& view, int dx, int dy);

// The smallest square drawn for a record, in pixels: small vias stay visible and pickable.
inline constexpr int kMinMarkerSize = 5;

// The side of a hit's square in pixels: its hole's diameter (job units) at the view's scale,
// never less than kMinMarkerSize.
int MarkerSize(double viewScale, double diameter);

// Writes every record's screenPt and screenRect: a hit's square is its hole at the view's
// scale, a route point's the smallest marker. Remembers the fit in job.screenPositionsFit, with
// the largest square drawn, and does nothing when that fit is current.
void ComputeScreenPositions(const BoardView& view, NCJob& job);

// The half-open rectangle filled as the board's extent, margin pixels beyond it on every side.
ScreenRect BoardRectangle(const BoardView& view, const NCJob& job, int margin);

// True when the half-open rectangle contains the point.
constexpr bool Contains(const ScreenRect& r, int x, int y) {
    return r.left <= x && x < r.right && r.top <= y && y < r.bottom;
}

// rect grown by amount pixels on every side.
constexpr ScreenRect Grown(const ScreenRect& r, int amount) {
    return {r.left - amount, r.top - amount, r.right + amount, r.bottom + amount};
}

// The rectangles a hover or click asks to repaint, and the status text it sets.
struct PickUpdate {
    std::vector<ScreenRect> repaint;
    bool statusChanged = false;
    std::string statusText;
};

// Handles a pointer move to (px, py): inside drawArea the first record in file order whose
// square holds the point becomes hovered (none clears it); outside, nothing changes.
PickUpdate HoverAt(BoardView& view, const NCJob* job, int px, int py);

// Handles a left click: the hovered record (or none) becomes the selected one.
PickUpdate ClickSelect(BoardView& view);

// "Line:%d X:%f Y:%f mm T:%d (%1.4f mm)" for the record, with the job's units (metric: mm,
// else in); without a tool, "Line:%d X:%f Y:%f mm".
std::string StatusText(const NCCoord& record, bool metric);

// Recomputes every record's x, y from fileX, fileY: mirrored left-to-right about the centre of
// the current bounds when flipped, then turned counter-clockwise by rotation degrees about it;
// then the bounds.
void TransformRecords(NCJob& job, double rotation, bool flipped);

// TransformRecords with the view's rotation and mirror, then FitView.
void ApplyBoardTransform(BoardView& view, NCJob& job);

}  // namespace holvane
