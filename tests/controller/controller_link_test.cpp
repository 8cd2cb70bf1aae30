/*
 * Tests for ControllerLink, run against a RecordingController whose running, readouts and failOn
 * fields the tests set and whose take() is called to read and reset the calls it recorded. A tick
 * either attaches, recorded as "Attach" then "RequestScriptObject", or, once attached, reads
 * readout 1 and then 800, 801 and 802 into the x, y and z texts. The tests check that the texts
 * start at "000.000", that a lost controller or a failed read drops the link but keeps the last
 * texts, and that GetControllerScript attaches on its own.
 */
#include "controller/controller_link.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/fake_controller.h"

namespace holvane {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class ControllerLinkTest : public ::testing::Test {
protected:
    std::shared_ptr<test::RecordingController> machine =
        std::make_shared<test::RecordingController>();
    ControllerLink link{machine};
};

TEST_F(ControllerLinkTest, OfflineAtStartKeepsPollingQuietly) {
    for (int i = 0; i < 3; ++i) {
        const ControllerDisplay& shown = link.tick();
        EXPECT_FALSE(shown.online);
        EXPECT_EQ(shown.x, "000.000");
        EXPECT_EQ(shown.y, "000.000");
        EXPECT_EQ(shown.z, "000.000");
    }
    EXPECT_THAT(machine->take(), ElementsAre("Attach", "Attach", "Attach"));
}

TEST_F(ControllerLinkTest, AttachesWithinOneTickThenProbesEveryTick) {
    link.tick();
    machine->running = true;
    // Readout 800 at -0.5 shows as "-0.500", and 802 at -0.0004 rounds to "-0.000": three decimals
    // with the sign kept.
    machine->readouts = {{1, 0}, {800, -0.5}, {801, 12.25}, {802, -0.0004}};
    // Discards the "Attach" of the first, offline tick so the next expectation sees only this
    // tick's calls.
    machine->take();
    const ControllerDisplay& shown = link.tick();
    EXPECT_TRUE(shown.online);
    EXPECT_EQ(shown.x, "-0.500");
    EXPECT_EQ(shown.y, "12.250");
    EXPECT_EQ(shown.z, "-0.000");
    EXPECT_THAT(machine->take(),
                ElementsAre("Attach", "RequestScriptObject", "ReadMachineReadout 800",
                            "ReadMachineReadout 801", "ReadMachineReadout 802"));
    link.tick();
    EXPECT_THAT(machine->take(), ElementsAre("ReadMachineReadout 1", "ReadMachineReadout 800",
                                             "ReadMachineReadout 801", "ReadMachineReadout 802"));
}

TEST_F(ControllerLinkTest, LossDropsTheLinkAndKeepsTheLastPosition) {
    machine->running = true;
    machine->readouts[800] = 3.0;
    link.tick();
    machine->running = false;  // the controller closes
    machine->take();
    const ControllerDisplay& shown = link.tick();
    EXPECT_FALSE(shown.online);
    EXPECT_FALSE(link.online());
    EXPECT_EQ(shown.x, "3.000");
    // Only readout 1 was tried: once it fails, the tick ends before any position is read, and the
    // next tick goes back to attaching.
    EXPECT_THAT(machine->take(), ElementsAre("ReadMachineReadout 1"));
    link.tick();
    EXPECT_THAT(machine->take(), ElementsAre("Attach"));

    machine->running = true;  // and comes back
    EXPECT_TRUE(link.tick().online);
}

TEST_F(ControllerLinkTest, AFailedReadoutDropsTheLinkWithoutChangingTheTexts) {
    machine->running = true;
    machine->readouts[800] = 1.0;
    link.tick();
    machine->readouts[800] = 2.0;
    machine->failOn = "ReadMachineReadout 802";
    const ControllerDisplay& shown = link.tick();
    EXPECT_FALSE(shown.online);
    EXPECT_EQ(shown.x, "1.000");  // all three or none
}

TEST_F(ControllerLinkTest, GetControllerScriptAttachesOnItsOwnCall) {
    EXPECT_EQ(link.GetControllerScript(), nullptr);
    machine->running = true;
    const auto script = link.GetControllerScript();
    ASSERT_NE(script, nullptr);
    EXPECT_TRUE(link.display().online);
    // The first Attach comes from the call made while the machine was not running; the second one
    // succeeds and asks for the script.
    EXPECT_THAT(machine->take(), ElementsAre("Attach", "Attach", "RequestScriptObject"));
    EXPECT_EQ(link.GetControllerScript(), script);
    // With the link up, a second call attaches nothing, only reads readout 1, and returns the same
    // script.
    EXPECT_THAT(machine->take(), ElementsAre("ReadMachineReadout 1"));
    machine->failOn = "RequestScriptObject";
    machine->running = false;
    // Both the readout 1 check and a fresh RequestScriptObject now fail, so the call returns
    // nullptr and the display goes offline.
    EXPECT_EQ(link.GetControllerScript(), nullptr);
    EXPECT_FALSE(link.display().online);
}

TEST(ControllerLink, WithoutAControllerThereIsNothingToReach) {
    ControllerLink link(nullptr);
    EXPECT_EQ(link.GetControllerScript(), nullptr);
    EXPECT_FALSE(link.tick().online);
}

}  // namespace
}  // namespace holvane
