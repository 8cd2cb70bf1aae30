/*
 * Tests the view arithmetic. LayoutControls places the log and the drawing area in the window, and
 * FitView picks a scale of 0.9 of the tighter area-to-bounds ratio, centring the bounds.
 * ComputeScreenPositions gives each record a screen point and marker square, and HoverAt and
 * ClickSelect pick records by those squares, returning status text and areas to repaint. The
 * fixtures keep the needed order: updateBounds, then FitView, then ComputeScreenPositions before
 * picking. TransformRecords rotates or mirrors the working x and y about the bounds' centre,
 * always starting again from fileX and fileY.
 */
#include "view/board_view.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <cmath>

namespace holvane {
namespace {

// A job with one hit at each corner of 0..100 by 0..50.
void AddCorners(NCJob& job) {
    job.addHit(0, 0);
    job.addHit(100, 0);
    job.addHit(100, 50);
    job.addHit(0, 50);
    // Bounds are refreshed only here, after all four hits.
    job.updateBounds();
}

BoardView ViewOf(int left, int top, int width, int height) {
    BoardView view;
    view.drawArea = {left, top, left + width, top + height};
    return view;
}

TEST(LayoutControls, DocksTheLogAboveTheStatusBarAndTheDrawingAboveTheLog) {
    const WindowLayout layout = LayoutControls(600, 700, 20, 100, 120);
    EXPECT_EQ(layout.log.left, 4);
    EXPECT_EQ(layout.log.right, 596);
    // 700 - 20 - 100 - 4 = 576, and the bottom is 676, leaving a drawing bottom of 572.
    EXPECT_EQ(layout.log.top, 700 - 20 - 100 - 4);
    EXPECT_EQ(layout.log.bottom, 700 - 20 - 4);
    EXPECT_EQ(layout.drawArea.left, 4);
    EXPECT_EQ(layout.drawArea.right, 596);
    EXPECT_EQ(layout.drawArea.top, 128);
    EXPECT_EQ(layout.drawArea.bottom, layout.log.top - 4);
}

TEST(FitView, CentresTheBoardWithAMargin) {
    NCJob job;
    AddCorners(job);
    BoardView view = ViewOf(10, 30, 400, 300);
    FitView(view, job);
    // min(0.9 × 400 / 100, 0.9 × 300 / 50) = min(3.6, 5.4). The origin is 10 + (400 - 360) / 2 =
    // 30 across and 30 + (300 + 180) / 2 = 270 down, since job y grows upward on screen.
    EXPECT_DOUBLE_EQ(view.viewScale, 3.6);
    EXPECT_EQ(view.viewOriginX, 10 + 20);
    EXPECT_EQ(view.viewOriginY, 30 + 240);

    ComputeScreenPositions(view, job);  // no tool: the smallest square, 5 pixels
    const NCCoord& minCorner = *job.coords()[0];
    const NCCoord& maxCorner = *job.coords()[2];
    EXPECT_EQ(minCorner.screenPt.x, view.viewOriginX);
    EXPECT_EQ(minCorner.screenPt.y, view.viewOriginY);
    // A 5-pixel square spans x-2 to x+3 and y-2 to y+3.
    EXPECT_EQ(minCorner.screenRect.left, view.viewOriginX - 2);
    EXPECT_EQ(minCorner.screenRect.bottom, view.viewOriginY + 3);
    EXPECT_EQ(maxCorner.screenPt.x, view.viewOriginX + 360);
    EXPECT_EQ(maxCorner.screenPt.y, view.viewOriginY - 180);

    const ScreenRect board = BoardRectangle(view, job, 5);
    EXPECT_EQ(board.left, 30 - 5);
    EXPECT_EQ(board.right, 30 + 360 + 5);
    EXPECT_EQ(board.top, 270 - 180 - 5);
    EXPECT_EQ(board.bottom, 270 + 5);
}

TEST(FitView, SingleAxisAndSinglePointBoundsNeverFail) {
    NCJob column;  // every record at x = 5
    column.addHit(5, 0);
    column.addHit(5, 10);
    column.updateBounds();
    BoardView view = ViewOf(0, 0, 400, 300);
    FitView(view, column);
    // Zero width leaves only 0.9 × 300 / 10. The origin y is (300 + 270) / 2 = 285, so y = 10
    // lands at 285 - 270 = 15.
    EXPECT_DOUBLE_EQ(view.viewScale, 27.0);  // the y ratio alone
    EXPECT_EQ(view.viewOriginX, 200);
    ComputeScreenPositions(view, column);
    EXPECT_EQ(column.coords()[1]->screenPt.y, 15);

    NCJob point;
    point.addHit(7, -3);
    point.addHit(7, -3);
    point.updateBounds();
    FitView(view, point);
    // A single point counts as one unit on each axis: min(360, 270).
    EXPECT_DOUBLE_EQ(view.viewScale, 270.0);  // one job unit fits the area
    ComputeScreenPositions(view, point);
    EXPECT_EQ(point.coords()[0]->screenPt.x, 200);
    EXPECT_EQ(point.coords()[0]->screenPt.y, 150);

    BoardView nothing;  // a window not laid out yet
    FitView(nothing, point);
    // An empty draw area must still give a finite scale.
    EXPECT_TRUE(std::isfinite(nothing.viewScale));
}

TEST(MarkerSize, IsTheHoleAtTheViewsScaleAndAtLeastTheSmallestMarker) {
    // 3.6 × 0.8 = 2.88, below the smallest marker. 508 × 0.0315 = 16.002 truncates to 16.
    EXPECT_EQ(MarkerSize(3.6, 0.8), kMinMarkerSize);  // a via on a whole board
    EXPECT_EQ(MarkerSize(0.0, 0.8), kMinMarkerSize);
    EXPECT_EQ(MarkerSize(20.0, 0.8), 16);      // 0.8 mm at 20 pixels a millimetre
    EXPECT_EQ(MarkerSize(508.0, 0.0315), 16);  // the same hole of an inch board
    // Overflow clamps to INT_MAX, truncation goes toward zero, and NaN becomes 0.
    EXPECT_EQ(MarkerSize(1e300, 1e300), INT_MAX);
    EXPECT_EQ(TruncateToInt(1e300), INT_MAX);
    EXPECT_EQ(TruncateToInt(-2.7), -2);
    EXPECT_EQ(TruncateToInt(std::nan("")), 0);
}

class Picking : public ::testing::Test {
protected:
    NCJob job;
    BoardView view = ViewOf(0, 0, 400, 300);
    void SetUp() override {
        job.defineTool(3, 0.8);
        job.currentTool = job.findTool(3);
        job.lineNumber = 12;
        job.addHit(1.5, -2);
        job.lineNumber = 13;
        // The route point repeats the first hit's place, and picking takes the earlier record.
        job.addRoutePoint(1.5, -2);  // same place: the earlier record wins
        job.lineNumber = 14;
        job.addHit(50, 20);
        job.updateBounds();
        FitView(view, job);
        ComputeScreenPositions(view, job);
    }
    NCCoord* at(int i) const { return job.coords()[i]; }
};

TEST_F(Picking, HoverTakesTheFirstRecordWhoseSquareHoldsThePoint) {
    const ScreenPoint p = at(0)->screenPt;
    PickUpdate update = HoverAt(view, &job, p.x, p.y);
    EXPECT_EQ(view.hoveredCoord, at(0));
    EXPECT_TRUE(update.statusChanged);
    // The status line shows the record's line number, coordinates in the job's unit, and the tool
    // with its size.
    EXPECT_EQ(update.statusText, "Line:12 X:1.500000 Y:-2.000000 mm T:3 (0.8000 mm)");
    ASSERT_EQ(update.repaint.size(), 1u);

    // The right and bottom edges are outside the square.
    const ScreenRect r = at(2)->screenRect;
    update = HoverAt(view, &job, r.right - 1, r.bottom - 1);
    EXPECT_EQ(view.hoveredCoord, at(2));
    // Moving between squares repaints both, while the first hover repaints one.
    EXPECT_EQ(update.repaint.size(), 2u);  // the old square and the new one
    update = HoverAt(view, &job, r.right, r.top);
    EXPECT_EQ(view.hoveredCoord, nullptr);
    EXPECT_TRUE(update.statusChanged);
    // Leaving every square reports a change to empty text.
    EXPECT_EQ(update.statusText, "");
}

TEST(PickingAtHoleSize, InchAndMillimetreBoardsPickTheirHolesAtTheirSize) {
    // The same board, 2 x 1 inch with one 0.04 inch hole in the middle, read in either unit.
    struct Case {
        bool metric;
        double scale;  // job units of one inch
    };
    // Either way the bounds give min(0.9 × 400 / 2, 0.9 × 300 / 1) = 180 pixels an inch, so 0.04
    // inch is 7.2 pixels, truncated to 7.
    for (const Case c : {Case{false, 1.0}, Case{true, 25.4}}) {
        SCOPED_TRACE(c.metric ? "mm" : "in");
        NCJob job;
        job.fileMetric = c.metric;
        job.defineTool(1, 0.04 * c.scale);
        job.currentTool = job.findTool(1);
        job.addHit(0, 0);
        job.addHit(2 * c.scale, 1 * c.scale);
        job.addHit(1 * c.scale, 0.5 * c.scale);
        job.updateBounds();
        BoardView view = ViewOf(0, 0, 400, 300);
        FitView(view, job);
        ComputeScreenPositions(view, job);
        const NCCoord* middle = job.coords()[2];
        // 180 pixels an inch: the hole is 7 pixels wide.
        EXPECT_EQ(middle->screenRect.right - middle->screenRect.left, 7);
        EXPECT_EQ(job.screenPositionsFit.markerSize, 7);
        const ScreenPoint p = middle->screenPt;
        // A 7-pixel square reaches p.x+3 but not p.x+5.
        HoverAt(view, &job, p.x + 3, p.y - 3);
        EXPECT_EQ(view.hoveredCoord, middle);
        HoverAt(view, &job, p.x + 5, p.y);
        EXPECT_EQ(view.hoveredCoord, nullptr);
    }
}

TEST_F(Picking, OutsideTheDrawingNothingChanges) {
    const ScreenPoint p = at(2)->screenPt;
    HoverAt(view, &job, p.x, p.y);
    // A point outside the draw area keeps the hover and asks for nothing.
    const PickUpdate update = HoverAt(view, &job, -1, 5);
    EXPECT_FALSE(update.statusChanged);
    EXPECT_TRUE(update.repaint.empty());
    EXPECT_EQ(view.hoveredCoord, at(2));
    // Without a job, hovering never changes the status.
    EXPECT_FALSE(HoverAt(view, nullptr, p.x, p.y).statusChanged);
}

TEST_F(Picking, ClickSelectsTheHoveredRecordOrClearsTheSelection) {
    const ScreenPoint p = at(2)->screenPt;
    HoverAt(view, &job, p.x, p.y);
    PickUpdate update = ClickSelect(view);
    EXPECT_EQ(view.selectedCoord, at(2));
    EXPECT_EQ(update.repaint.size(), 1u);
    // An empty spot clears the hover, and the click then clears the selection.
    HoverAt(view, &job, 399, 1);  // empty board
    update = ClickSelect(view);
    EXPECT_EQ(view.selectedCoord, nullptr);
    EXPECT_EQ(update.repaint.size(), 1u);
}

TEST(StatusText, SaysTheJobsUnitsAndLeavesTheToolOutWhenThereIsNone) {
    NCJob job;
    job.lineNumber = 4;
    // The hit is made before any tool is defined, so its status has no tool. 1e-7 prints as
    // 0.000000.
    job.addHit(-0.5, 1e-7);
    job.defineTool(2, 0.0315);
    job.currentTool = job.findTool(2);
    job.addHit(1, 2);
    // The second argument picks mm when true and in when false.
    EXPECT_EQ(StatusText(*job.coords()[0], true), "Line:4 X:-0.500000 Y:0.000000 mm");
    EXPECT_EQ(StatusText(*job.coords()[1], false),
              "Line:4 X:1.000000 Y:2.000000 in T:2 (0.0315 in)");
}

TEST(TransformRecords, RotatesAboutTheCentreOfTheBounds) {
    NCJob job;
    AddCorners(job);
    job.addHit(100, 25);
    job.updateBounds();
    // The centre is (50,25). (100,25) lies 50 right of it, and a quarter turn puts it 50 above, at
    // (50,75). The bounds become 25..75 by -25..75.
    TransformRecords(job, 90.0, false);
    EXPECT_NEAR(job.coords()[4]->x, 50, 1e-12);
    EXPECT_NEAR(job.coords()[4]->y, 75, 1e-12);
    EXPECT_NEAR(job.minX, 25, 1e-12);
    EXPECT_NEAR(job.maxX, 75, 1e-12);
    EXPECT_NEAR(job.minY, -25, 1e-12);
    EXPECT_NEAR(job.maxY, 75, 1e-12);
    EXPECT_EQ(job.coords()[4]->fileX, 100);  // file coordinates never change
}

TEST(TransformRecords, MirrorsAndReturnsToTheFileCoordinates) {
    NCJob job;
    AddCorners(job);
    job.addHit(0, 30);
    job.updateBounds();
    // Mirroring about x = 50 sends (0,30) to (100,30).
    TransformRecords(job, 0.0, true);
    EXPECT_DOUBLE_EQ(job.coords()[4]->x, 100);
    EXPECT_DOUBLE_EQ(job.coords()[4]->y, 30);
    // Each call starts again from the file coordinates, so the mirror is undone rather than
    // applied twice.
    TransformRecords(job, 0.0, false);  // flip, flip again
    EXPECT_DOUBLE_EQ(job.coords()[4]->x, 0);
    TransformRecords(job, 360.0, false);  // four quarter turns
    for (const NCCoord* record : job.coords()) {
        EXPECT_NEAR(record->x, record->fileX, 1e-12);
        EXPECT_NEAR(record->y, record->fileY, 1e-12);
    }
}

TEST(ApplyBoardTransform, RefitsTheView) {
    NCJob job;
    AddCorners(job);
    BoardView view = ViewOf(0, 0, 400, 300);
    FitView(view, job);
    view.rotation = 90.0;
    ApplyBoardTransform(view, job);
    // The rotated bounds give min(0.9 × 400 / 50, 0.9 × 300 / 100) = 2.7.
    EXPECT_DOUBLE_EQ(view.viewScale, 0.9 * 300 / 100);  // now 50 wide and 100 high
}

}  // namespace
}  // namespace holvane
