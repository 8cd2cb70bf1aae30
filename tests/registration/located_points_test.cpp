#include "registration/located_points.h"

#include <gtest/gtest.h>

namespace holvane {
namespace {

using Stored = Registration::Stored;

class RegistrationTest : public ::testing::Test {
protected:
    NCJob job;
    Registration registration;
    void SetUp() override {
        for (const auto& [x, y] :
             {std::pair{0.0, 0.0}, {10.0, 0.0}, {0.0, 10.0}, {10.0, 10.0}, {5.0, 0.0}}) {
            job.addHit(x, y);
        }
        registration.resetForNewJob();
    }
    const NCCoord* pad(int i) const { return job.coords()[i]; }
};

TEST_F(RegistrationTest, SolvesOnceAtTheThirdPad) {
    EXPECT_TRUE(registration.mayGoto());  // nothing located, identity
    auto result = registration.locate(pad(0), 100, 50);
    EXPECT_EQ(result.stored, Stored::Appended);
    EXPECT_FALSE(result.solved);
    EXPECT_FALSE(registration.mayGoto());
    registration.locate(pad(1), 110, 50);
    EXPECT_TRUE(IsIdentity(registration.boardToMachine()));
    result = registration.locate(pad(2), 100, 60);
    EXPECT_TRUE(result.solved);
    EXPECT_TRUE(registration.mayGoto());
    const Point mapped = MapToMachine(registration.boardToMachine(), 10, 10);
    EXPECT_NEAR(mapped.x, 110, 1e-9);
    EXPECT_NEAR(mapped.y, 60, 1e-9);
}

TEST_F(RegistrationTest, RefusesAFourthPadAndSolvesAgain) {
    registration.locate(pad(0), 100, 50);
    registration.locate(pad(1), 110, 50);
    registration.locate(pad(2), 100, 60);
    const Matrix3 before = registration.boardToMachine();
    const auto result = registration.locate(pad(3), 0, 0);
    EXPECT_EQ(result.stored, Stored::Refused);
    EXPECT_TRUE(result.solved);
    EXPECT_EQ(registration.locatedPoints().size(), 3u);
    EXPECT_EQ(registration.boardToMachine(), before);
}

TEST_F(RegistrationTest, RelocatingReplacesInPlace) {
    registration.locate(pad(0), 100, 50);
    registration.locate(pad(1), 110, 50);
    auto result = registration.locate(pad(0), 101, 51);  // partial set: no solve
    EXPECT_EQ(result.stored, Stored::Replaced);
    EXPECT_FALSE(result.solved);
    EXPECT_EQ(registration.locatedPoints()[0].machineX, 101);
    EXPECT_TRUE(IsIdentity(registration.boardToMachine()));

    registration.locate(pad(2), 101, 61);
    result = registration.locate(pad(1), 121, 51);  // complete set: solved again at once
    EXPECT_EQ(result.stored, Stored::Replaced);
    EXPECT_TRUE(result.solved);
    EXPECT_EQ(registration.locatedPoints()[1].coord, pad(1));
    EXPECT_NEAR(MapToMachine(registration.boardToMachine(), 10, 0).x, 121, 1e-9);
}

TEST_F(RegistrationTest, DeleteAndClearKeepTheMapping) {
    registration.locate(pad(0), 100, 50);
    registration.locate(pad(1), 110, 50);
    registration.locate(pad(2), 100, 60);
    const Matrix3 solved = registration.boardToMachine();
    registration.remove(pad(1));
    EXPECT_FALSE(registration.isLocated(pad(1)));
    EXPECT_EQ(registration.locatedPoints()[1].coord, pad(2));
    EXPECT_EQ(registration.boardToMachine(), solved);
    EXPECT_FALSE(registration.mayGoto());
    registration.remove(pad(0));
    registration.remove(pad(2));
    EXPECT_FALSE(registration.mayGoto());  // none located, but not the identity

    registration.locate(pad(3), 1, 1);
    registration.ClearLocatedPoints();
    EXPECT_TRUE(registration.locatedPoints().empty());
    EXPECT_EQ(registration.boardToMachine(), solved);
    registration.resetForNewJob();
    EXPECT_TRUE(IsIdentity(registration.boardToMachine()));
}

TEST_F(RegistrationTest, SingularPadsKeepThePointsAndTheMapping) {
    registration.locate(pad(0), 100, 50);
    registration.locate(pad(1), 110, 50);
    const auto result = registration.locate(pad(4), 105, 50);  // all three on y = 0
    EXPECT_TRUE(result.singular);
    EXPECT_EQ(registration.locatedPoints().size(), 3u);
    EXPECT_TRUE(IsIdentity(registration.boardToMachine()));
}

}  // namespace
}  // namespace holvane
