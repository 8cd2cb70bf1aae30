/*
 * Tests Registration, which holds the pads located on the machine, fits the board-to-machine
 * mapping again after each locate, remove, option change or restore, and decides whether Goto may
 * run. Each test starts from the fixture's six-pad job, feeds locate with machine readouts, and
 * checks the stored result, the fitted model, mapped points and the report strings. A locate that
 * would leave the set singular is turned away before it is stored. A remove or restore that leaves
 * a singular set keeps the earlier mapping and blocks Goto instead.
 */
#include "registration/located_points.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace holvane {
namespace {

using ::testing::ElementsAre;
using Stored = Registration::Stored;

// Each test gets its own job and registration, so pads located in one test never reach another.
class RegistrationTest : public ::testing::Test {
protected:
    NCJob job;
    Registration registration;
    void SetUp() override {
        // 0..3 the corners of a 10 x 10 board, 4 on the bottom edge, 5 on the corner of 0.
        for (const auto& [x, y] : {std::pair{0.0, 0.0},
                                   {10.0, 0.0},
                                   {0.0, 10.0},
                                   {10.0, 10.0},
                                   {5.0, 0.0},
                                   {0.0, 0.0}}) {
            job.addHit(x, y);
        }
        // Called after the hits exist, so every test begins with no pads located and no mapping.
        registration.resetForNewJob();
    }
    // Registration tells pads apart by these pointers: isLocated, padToDelete and the stored coord
    // all compare them.
    const NCCoord* pad(int i) const { return job.coords()[i]; }
    // Locates pad i where a board shifted by (100, 50) has it.
    Registration::LocateResult locateShifted(int i) {
        // For example, pad 1 at board (10, 0) is read at machine (110, 50).
        return registration.locate(pad(i), pad(i)->x + 100, pad(i)->y + 50);
    }
    Point mapped(double x, double y) const {
        // Applies the mapping fitted so far; with pad 0 read at (100, 50), board (10, 10) comes
        // out at (110, 60).
        return MapToMachine(registration.boardToMachine(), x, y);
    }
};

TEST_F(RegistrationTest, FitsFromTheFirstPad) {
    EXPECT_TRUE(registration.mayGoto());  // nothing located, unmapped
    EXPECT_FALSE(registration.mapping().registered);

    // One pad: the board square to the machine, shifted.
    auto result = registration.locate(pad(0), 100, 50);
    EXPECT_EQ(result.stored, Stored::Appended);
    EXPECT_TRUE(result.solved);
    EXPECT_FALSE(result.singular);
    EXPECT_TRUE(registration.mapping().registered);
    EXPECT_TRUE(registration.mayGoto());
    EXPECT_EQ(registration.fit().model, FitModel::Shift);
    EXPECT_NEAR(mapped(10, 10).x, 110, 1e-12);
    EXPECT_NEAR(mapped(10, 10).y, 60, 1e-12);

    // Two: turned by a quarter turn about the first pad.
    result = registration.locate(pad(1), 100, 60);
    EXPECT_TRUE(result.solved);
    EXPECT_EQ(registration.fit().model, FitModel::Similarity);
    EXPECT_NEAR(mapped(0, 10).x, 90, 1e-9);
    EXPECT_NEAR(mapped(0, 10).y, 50, 1e-9);

    // Three: affine, stretched along y as the third pad says.
    registration.locate(pad(2), 88, 50);
    EXPECT_EQ(registration.fit().model, FitModel::Affine);
    EXPECT_NEAR(mapped(10, 10).x, 88, 1e-9);
    EXPECT_NEAR(mapped(10, 10).y, 60, 1e-9);
    EXPECT_FALSE(registration.incompleteNote());
    EXPECT_FALSE(registration.gotoRefusal());
}

TEST_F(RegistrationTest, RelocatingReplacesInPlaceAndFitsAgain) {
    locateShifted(0);
    locateShifted(1);
    // Pad 0 is already located, so its entry is overwritten at index 0 and the count stays at 2.
    const auto result = registration.locate(pad(0), 101, 50);
    EXPECT_EQ(result.stored, Stored::Replaced);
    EXPECT_TRUE(result.solved);
    EXPECT_EQ(registration.locatedPoints().size(), 2u);
    EXPECT_EQ(registration.locatedPoints()[0].machineX, 101);
    EXPECT_NEAR(mapped(0, 0).x, 101, 1e-9);
}

TEST_F(RegistrationTest, AcceptsSixteenPads) {
    NCJob grid;
    // Seventeen hits with y = i² mod 7, so the sixteen that are located are not all on one line.
    for (int i = 0; i < 17; ++i)
        grid.addHit(i, (i * i) % 7);
    for (int i = 0; i < 16; ++i) {
        const NCCoord* p = grid.coords()[i];
        EXPECT_EQ(registration.locate(p, p->x + 1, p->y + 2).stored, Stored::Appended);
    }
    const Matrix3 before = registration.boardToMachine();
    // With sixteen stored, the seventeenth is turned away before fitting: the mapping and the
    // solved state stay as they were.
    const auto refused = registration.locate(grid.coords()[16], 0, 0);
    EXPECT_EQ(refused.stored, Stored::Refused);
    EXPECT_TRUE(refused.solved);
    EXPECT_EQ(registration.locatedPoints().size(), Registration::kMaxPoints);
    EXPECT_EQ(registration.boardToMachine(), before);
    EXPECT_NEAR(RmsResidual(registration.residuals()), 0.0, 1e-12);
}

TEST_F(RegistrationTest, RefusesAPadThatMakesTheSetSingular) {
    struct Case {
        const char* name;
        std::vector<int> located;
        int singular;
        const char* error;
    };
    // Pad 5 has pad 0's board point, and pad 4 at (5, 0) lies on the line through pads 0 and 1.
    const Case cases[] = {
        {"a second pad at the first pad's board point",
         {0},
         5,
         "singular matrix: the pads are at one board point; locate a pad away from it"},
        {"a third pad on the line of two",
         {0, 1},
         4,
         "singular matrix: the pads lie nearly on one line; locate a pad away from that line"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        registration.resetForNewJob();
        for (const int i : c.located)
            locateShifted(i);
        const Matrix3 before = registration.boardToMachine();
        const auto result = locateShifted(c.singular);
        // A singular pad is not stored, so the kept set still fits and Goto stays allowed.
        EXPECT_EQ(result.stored, Stored::Singular);
        EXPECT_TRUE(result.singular);
        EXPECT_EQ(result.error, c.error);
        EXPECT_EQ(registration.locatedPoints().size(), c.located.size());
        EXPECT_FALSE(registration.isLocated(pad(c.singular)));
        EXPECT_EQ(registration.boardToMachine(), before);
        EXPECT_TRUE(registration.mayGoto());
    }
}

TEST_F(RegistrationTest, DeleteChoosesThePadAndFitsAgain) {
    EXPECT_EQ(registration.padToDelete(pad(0)), nullptr);
    for (const int i : {0, 1, 2, 4})
        locateShifted(i);
    // The shifted board puts pad 3 at (110, 60); this readout is 0.3 mm off in X, which lifts the
    // RMS.
    registration.locate(pad(3), 110.3, 60);               // a bad readout
    // A selected pad that is located is the one deleted; otherwise the last located pad is, here
    // pad 3.
    EXPECT_EQ(registration.padToDelete(pad(1)), pad(1));  // the selected pad, located
    EXPECT_EQ(registration.padToDelete(pad(5)), pad(3));  // not located: the last one
    EXPECT_EQ(registration.padToDelete(nullptr), pad(3));
    EXPECT_GT(RmsResidual(registration.residuals()), 0.05);

    // Returns true because the pads left still fit. The others keep their order, so pad 2 stays at
    // index 2.
    EXPECT_TRUE(registration.remove(pad(3)));
    EXPECT_NEAR(RmsResidual(registration.residuals()), 0.0, 1e-12);
    EXPECT_NEAR(mapped(10, 10).x, 110, 1e-9);
    EXPECT_EQ(registration.locatedPoints()[2].coord, pad(2));

    // Down to three pads on one line: the earlier mapping stays, Goto waits for a good set.
    const Matrix3 earlier = registration.boardToMachine();
    // Pads 0, 1 and 4 all lie on y = 0. The remove still happens but returns false, and the
    // mapping from the four pads stays in force.
    EXPECT_FALSE(registration.remove(pad(2)));
    EXPECT_EQ(registration.boardToMachine(), earlier);
    EXPECT_TRUE(registration.mapping().registered);
    EXPECT_FALSE(registration.mayGoto());
    EXPECT_TRUE(registration.residuals().empty());
    const std::string refusal =
        "singular matrix: the pads lie nearly on one line; locate a pad away from that line";
    EXPECT_EQ(registration.gotoRefusal(), "Goto refused: " + refusal);
    const std::string note =
        "Registration incomplete: the 3 located pads fit no mapping; the program uses the "
        "mapping fitted to the earlier pads";
    EXPECT_EQ(registration.incompleteNote(), note);
    // With no fit there are no residual lines, only the refusal and the note.
    EXPECT_THAT(registration.fitReport(0.05), ElementsAre(refusal, note));

    // A pad away from the line makes the set good again.
    EXPECT_EQ(locateShifted(3).stored, Stored::Appended);
    EXPECT_TRUE(registration.mayGoto());

    // None left: no mapping, and Goto uses the drawing's own points again.
    for (const int i : {0, 1, 4, 3})
        registration.remove(pad(i));
    EXPECT_FALSE(registration.mapping().registered);
    EXPECT_TRUE(IsIdentity(registration.boardToMachine()));
    EXPECT_TRUE(registration.mayGoto());
    EXPECT_THAT(registration.fitReport(0.05),
                ElementsAre("No pads located: the program uses the drawing's own coordinates, "
                            "unmapped"));
}

TEST_F(RegistrationTest, FitOptionsFitAgain) {
    // An inch board on a millimetre machine, its two pads 1% too far apart for a true board.
    registration.setFitOptions({false, false, true});
    registration.locate(pad(0), 0, 0);
    // Pad 1 is 10 in from pad 0 along x, so 254·1.01 gives a free scale of 25.654.
    registration.locate(pad(1), 254 * 1.01, 0);
    EXPECT_NEAR(DescribeMapping(registration.boardToMachine()).scaleX, 25.654, 1e-9);
    // Changing options fits again at once. Rigid holds 25.4, so the 2.54 mm excess is split: shift
    // X 1.27 mm and each pad 1.27 mm off.
    registration.setFitOptions({true, false, true});
    EXPECT_EQ(registration.fit().model, FitModel::Rigid);
    EXPECT_NEAR(DescribeMapping(registration.boardToMachine()).scaleX, 25.4, 1e-9);
    const std::vector<std::string> report = registration.fitReport(0.05);
    ASSERT_EQ(report.size(), 6u);
    EXPECT_EQ(report[0],
              "Fit to 2 pads (rigid): rotation 0.000 deg, scale x 25.4, y 25.4 mm/in, skew 0.000 "
              "deg, shift X 1.270 mm, Y 0.000 mm");
    EXPECT_EQ(report[1], "    pad 1: residual 1.270 mm");
    EXPECT_EQ(report[4],
              "Warning: pad 1 is 1.270 mm off the fit (tolerance 0.050 mm): relocate "
              "or delete it");

    // A turned board forgets the pads but keeps the options.
    registration.resetForNewJob();
    EXPECT_TRUE(registration.locatedPoints().empty());
    EXPECT_TRUE(registration.fitOptions().rigid);
}

TEST_F(RegistrationTest, ClearAndResetForgetTheMapping) {
    locateShifted(0);
    locateShifted(1);
    // Clearing empties the pads and drops the solved state, so Goto runs unmapped again.
    registration.ClearLocatedPoints();
    EXPECT_TRUE(registration.locatedPoints().empty());
    EXPECT_FALSE(registration.solved());
    EXPECT_TRUE(registration.mayGoto());
    locateShifted(2);
    registration.resetForNewJob();
    EXPECT_TRUE(IsIdentity(registration.boardToMachine()));
    EXPECT_FALSE(registration.solved());
}

TEST_F(RegistrationTest, RestorePutsThePadsBackOrTheEarlierMapping) {
    std::vector<LocatedPoint> points = {{100, 50, pad(0)}, {110, 50, pad(1)}, {100, 60, pad(2)}};
    const Matrix3 earlier = {{{2, 0, 0}, {0, 2, 0}, {0, 0, 1}}};
    // The three restored pads fit, so the mapping is fitted from them and the scale-2 matrix is
    // not used: board (10, 10) goes to 110, not 20.
    registration.restore(points, earlier, true);
    EXPECT_EQ(registration.locatedPoints().size(), 3u);
    EXPECT_NEAR(mapped(10, 10).x, 110, 1e-9);

    // Pads saved while they fit no mapping bring back the mapping that was in force.
    points = {{100, 50, pad(0)}, {110, 50, pad(1)}, {105, 50, pad(4)}};
    registration.restore(points, earlier, true);
    EXPECT_EQ(registration.boardToMachine(), earlier);
    EXPECT_FALSE(registration.mayGoto());
}

}  // namespace
}  // namespace holvane
