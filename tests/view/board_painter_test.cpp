/*
 * Tests PaintBoard by recording every PaintSurface call as one text line, so the exact order of
 * fills, pen changes, lines and labels can be compared. PaintBoardTest builds a job of two hits
 * and two route points, fits the view, and paints it with a chosen BoardScene and repaint region.
 * At scale 3.6 and origin (20, 240), the records (0,0), (100,50), (50,25) and (0,50) land at
 * (20,240), (380,60), (200,150) and (20,60), which gives every figure in the expectations.
 */
#include "view/board_painter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace holvane {
namespace {

using ::testing::ElementsAre;

// Records every call as one line of text.
class RecordingSurface : public PaintSurface {
public:
    std::vector<std::string> calls;
    // Rectangles are recorded as left,top,right,bottom, and colours as red/green/blue.
    void fillRect(const ScreenRect& r, Rgb c) override {
        calls.push_back("fill " + std::to_string(r.left) + "," + std::to_string(r.top) + "," +
                        std::to_string(r.right) + "," + std::to_string(r.bottom) + " " +
                        std::to_string(c.red) + "/" + std::to_string(c.green) + "/" +
                        std::to_string(c.blue));
    }
    // Any pen other than the three named ones is recorded as "pen located".
    void selectPen(Pen pen) override {
        calls.push_back(pen == Pen::Frame    ? "pen frame"
                        : pen == Pen::Travel ? "pen travel"
                        : pen == Pen::Cut    ? "pen cut"
                                             : "pen located");
    }
    // The text colour is not recorded.
    void drawText(ScreenPoint at, const std::string& text, Rgb) override {
        calls.push_back("text " + std::to_string(at.x) + "," + std::to_string(at.y) + " " + text);
    }
    void drawLine(ScreenPoint a, ScreenPoint b) override {
        calls.push_back("line " + std::to_string(a.x) + "," + std::to_string(a.y) + " " +
                        std::to_string(b.x) + "," + std::to_string(b.y));
    }
};

// 0..100 by 0..50 in a 400 x 300 area at the origin: scale 3.6, origin (20, 240), marker 5.
class PaintBoardTest : public ::testing::Test {
protected:
    NCJob job;
    BoardView view;
    // The first hit is made with the tool up. The route to (100,50) is a cut, and the route to
    // (0,50) a travel because toolDown is reset first. Bounds are updated before FitView so the
    // fit covers all four records.
    void SetUp() override {
        view.drawArea = {0, 0, 400, 300};
        job.addHit(0, 0);
        job.toolDown = true;
        job.addRoutePoint(100, 50);
        job.addHit(50, 25);
        job.toolDown = false;
        job.addRoutePoint(0, 50);
        job.updateBounds();
        FitView(view, job);
    }
    // The default region is empty, and the tests show that an empty region paints everything.
    std::vector<std::string> paint(const BoardScene& scene, const RepaintRegion& region = {}) {
        RecordingSurface surface;
        PaintBoard(surface, view, &job, scene, region);
        return surface.calls;
    }
};

// Without a job, only the draw area is filled white.
TEST(PaintBoard, WithoutAJobTheAreaIsPlainWhite) {
    RecordingSurface surface;
    BoardView view;
    view.drawArea = {4, 40, 104, 90};
    PaintBoard(surface, view, nullptr, BoardScene(), {});
    EXPECT_THAT(surface.calls, ElementsAre("fill 4,40,104,90 255/255/255"));
}

// The board fill is the bounds widened by the 5-pixel marker: 20-5 to 380+5 and 60-5 to 240+5. A
// 5-pixel square spans x-2 to x+3, so the hit at (20,240) fills 18..23 by 238..243. Each record is
// joined from the one before it, so the first line has zero length.
TEST_F(PaintBoardTest, DrawsInFileOrderWithThePensAndColours) {
    view.hoveredCoord = job.coords()[2];
    EXPECT_THAT(paint(BoardScene()),
                ElementsAre("fill 0,0,400,300 255/255/255", "fill 15,55,385,245 200/230/20",
                            "fill 18,238,23,243 255/0/0", "pen travel", "line 20,240 20,240",
                            "pen cut", "line 20,240 380,60",
                            // the hovered hole: a white rim, then its colour inside it
                            "fill 198,148,203,153 255/255/255", "fill 199,149,202,152 0/0/255",
                            "pen travel", "line 380,60 200,150", "line 200,150 20,60"));
}

// With drills hidden, no hit squares or lines to hits are drawn, yet the cut still starts at the
// hidden hit (20,240), and the last travel starts at (200,150).
TEST_F(PaintBoardTest, HiddenRecordsStillMoveTheLineStart) {
    view.selectedCoord = view.hoveredCoord = job.coords()[0];
    BoardScene scene;
    scene.drill = false;
    EXPECT_THAT(paint(scene),
                ElementsAre("fill 0,0,400,300 255/255/255", "fill 15,55,385,245 200/230/20",
                            "pen cut", "line 20,240 380,60", "pen travel", "line 200,150 20,60"));
    scene.drill = true;
    scene.route = false;
    const auto calls = paint(scene);
    // Selected and hovered are the same hole, and its inner fill is black.
    EXPECT_EQ(calls[3], "fill 19,239,22,242 0/0/0");  // selected wins over hovered
    EXPECT_EQ(calls.back(), "line 380,60 200,150");   // from the hidden route point
}

// Each located record is outlined by a square from x-4 to x+5 and labelled at (right+2, top-2).
// Labels count in the order of scene.located, not file order, so the hit at (200,150) is 1.
TEST_F(PaintBoardTest, OutlinesAndNumbersTheLocatedRecords) {
    BoardScene scene;
    scene.located = {job.coords()[2], job.coords()[0]};
    scene.drill = scene.route = false;
    EXPECT_THAT(paint(scene),
                ElementsAre("fill 0,0,400,300 255/255/255", "fill 15,55,385,245 200/230/20",
                            "pen located", "line 196,146 196,155", "line 196,155 205,155",
                            "line 205,155 205,146", "line 205,146 196,146", "text 207,144 1",
                            "line 16,236 16,245", "line 16,245 25,245", "line 25,245 25,236",
                            "line 25,236 16,236", "text 27,234 2"));
}

TEST(PaintBoard, ColoursHolesByToolAndDimsTheOthers) {
    NCJob job;
    job.defineTool(1, 0.8);
    job.defineTool(2, 1.0);
    job.currentTool = job.findTool(1);
    job.addHit(0, 0);
    job.currentTool = job.findTool(2);
    job.addHit(10, 10);
    job.updateBounds();
    BoardView view;
    view.drawArea = {0, 0, 200, 200};
    FitView(view, job);
    auto holeColours = [&](const BoardScene& scene) {
        RecordingSurface surface;
        PaintBoard(surface, view, &job, scene, {});
        std::vector<std::string> fills;
        for (const std::string& call : surface.calls)
            if (call.rfind("fill", 0) == 0)
                fills.push_back(call.substr(call.rfind(' ') + 1));
        // Skips the draw area and board fills. With nothing hovered, each hole gives exactly one
        // fill.
        return std::vector<std::string>(fills.begin() + 2, fills.end());  // after area and board
    };
    EXPECT_THAT(holeColours({}), ElementsAre("255/0/0", "0/128/128"));
    BoardScene highlighted;
    highlighted.highlightedTool = 2;
    // Highlighting tool 2 dims the tool-1 hole to 170/190/60, and excluding tool 2 dims its own
    // hole.
    EXPECT_THAT(holeColours(highlighted), ElementsAre("170/190/60", "0/128/128"));
    BoardScene excluded;
    excluded.excludedTools = {2};
    EXPECT_THAT(holeColours(excluded), ElementsAre("255/0/0", "170/190/60"));
    // Tool 9 gets the same colour as tool 1.
    EXPECT_EQ(ToolColour(9), ToolColour(1));
}

TEST_F(PaintBoardTest, SquaresStayInsideTheDrawing) {
    // The area now cuts through the first hit's square at left 19 and bottom 241.
    view.drawArea = {19, 0, 400, 241};  // the first hit's square straddles the corner
    const auto calls = paint(BoardScene());
    EXPECT_EQ(calls[1], "fill 19,55,385,241 200/230/20");
    // The square 18..23 by 238..243 is clipped to 19..23 by 238..241.
    EXPECT_EQ(calls[2], "fill 19,238,23,241 255/0/0");
}

TEST_F(PaintBoardTest, SkipsWhatLiesOutsideTheRepaintedRegion) {
    // The background and board are still filled. The square and the cut line starting inside it
    // are kept, while the later hit and travel lines are skipped.
    const RepaintRegion region({{18, 238, 22, 242}});  // the first hit's square only
    EXPECT_THAT(paint(BoardScene(), region),
                ElementsAre("fill 0,0,400,300 255/255/255", "fill 15,55,385,245 200/230/20",
                            "fill 18,238,23,243 255/0/0", "pen travel", "line 20,240 20,240",
                            "pen cut", "line 20,240 380,60"));
}

}  // namespace
}  // namespace holvane
