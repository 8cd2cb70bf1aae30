/*
 * Tests for ControllerWorker, which takes one ControllerRequest at a time through post(), answers
 * it while the test waits, and hands the answers back through takeResults(). The fixture's worker
 * gets a zero poll period, which per the fixture's comment makes it poll only when asked, and
 * answers() waits for busy() to clear before taking the results. The tests cover read and Goto
 * requests against a RecordingController, the Unusable outcome for absurd readouts, the refusal of
 * a second request while one is pending, the back-off between attach attempts, and stream commands
 * refused by a controller that runs its own programs.
 */
#include "controller/controller_worker.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/fake_controller.h"

namespace holvane {
namespace {

using ::testing::ElementsAre;
using namespace std::chrono_literals;

// A worker that polls only when asked, and a way to wait for its answers.
class ControllerWorkerTest : public ::testing::Test {
protected:
    std::shared_ptr<test::RecordingController> machine =
        std::make_shared<test::RecordingController>();
    ControllerWorker worker{machine, nullptr, ControllerWorkerOptions{0ms, 2000ms}};

    // Polls busy() every 1 ms for up to 10000 tries, about 10 s, so a worker that never finishes
    // fails the test instead of blocking it.
    std::vector<ControllerResult> answers() {
        for (int i = 0; i < 10000 && worker.busy(); ++i)
            std::this_thread::sleep_for(1ms);
        EXPECT_FALSE(worker.busy());
        return worker.takeResults();
    }
    // Builds a Goto whose lift line runs only when the z readout lies below clearance, as the
    // first test traces with numbers.
    static ControllerRequest gotoRequest(double clearance) {
        ControllerRequest request;
        request.kind = ControllerRequest::Kind::Goto;
        request.clearance = clearance;
        request.liftLine = "G0 Z10";
        request.moveLine = "G0 X1 Y2";
        return request;
    }
};

TEST_F(ControllerWorkerTest, AnswersEachRequestOnce) {
    ControllerRequest read;
    ASSERT_TRUE(worker.post(read));
    auto results = answers();
    ASSERT_EQ(results.size(), 1u);
    // The machine is not running, so the read cannot attach and is answered Offline instead of
    // staying pending.
    EXPECT_EQ(results[0].outcome, ControllerResult::Outcome::Offline);

    machine->running = true;
    machine->readouts = {{1, 0}, {800, 1.5}, {801, -2}, {802, 3}};
    ASSERT_TRUE(worker.post(read));
    results = answers();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].outcome, ControllerResult::Outcome::Done);
    EXPECT_EQ(results[0].x, 1.5);
    EXPECT_EQ(results[0].y, -2);
    EXPECT_TRUE(worker.display().online);

    // Goto lifts only a tool that is below the clearance.
    machine->take();
    // Readout 802 is 3, not below clearance 2, so only the move line runs; with clearance 10, 3 <
    // 10 and the lift runs first.
    ASSERT_TRUE(worker.post(gotoRequest(2)));
    EXPECT_THAT(answers()[0].lines, ElementsAre("G0 X1 Y2"));
    ASSERT_TRUE(worker.post(gotoRequest(10)));
    EXPECT_THAT(answers()[0].lines, ElementsAre("G0 Z10", "G0 X1 Y2"));
    // Each Goto reads readout 1 and then only 802, the z readout, before running its lines; x and
    // y are not read again.
    EXPECT_THAT(machine->take(), ElementsAre("ReadMachineReadout 1", "ReadMachineReadout 802",
                                             "RunGCodeLine G0 X1 Y2", "ReadMachineReadout 1",
                                             "ReadMachineReadout 802", "RunGCodeLine G0 Z10",
                                             "RunGCodeLine G0 X1 Y2"));
}

TEST_F(ControllerWorkerTest, AbsurdReadoutsAreNotUsed) {
    machine->running = true;
    // 2e6 for x and NaN for z are the absurd values here; the read answers Unusable instead of
    // passing them on.
    machine->readouts = {{1, 0}, {800, 2e6}, {801, 0}, {802, std::nan("")}};
    ASSERT_TRUE(worker.post(ControllerRequest()));
    EXPECT_EQ(answers()[0].outcome, ControllerResult::Outcome::Unusable);
    ASSERT_TRUE(worker.post(gotoRequest(10)));
    EXPECT_EQ(answers()[0].outcome, ControllerResult::Outcome::Unusable);
    // An Unusable Goto runs no G-code line at all, not even the lift.
    EXPECT_THAT(machine->take(),
                ::testing::Not(::testing::Contains(::testing::StartsWith("RunGCodeLine"))));
    // A poll with such a readout drops the link and keeps the last texts.
    worker.requestTick();
    answers();
    EXPECT_FALSE(worker.display().online);
    // The absurd values never reached the texts, which still hold their start value.
    EXPECT_EQ(worker.display().x, "000.000");
}

TEST_F(ControllerWorkerTest, OneRequestAtATime) {
    machine->running = true;
    // Every RunGCodeLine fails, so the first Goto ends with the refusal of its lift line.
    machine->failOn = "RunGCodeLine *";
    ASSERT_TRUE(worker.post(gotoRequest(10)));
    // Until the first is answered, a second is refused and nothing of it is queued.
    const bool second = worker.post(gotoRequest(10));
    const auto results = answers();
    // Whether post() took the second request depends on timing, so the expected count follows its
    // return value; a refused post leaves no answer behind.
    EXPECT_EQ(results.size(), second ? 2u : 1u);
    EXPECT_EQ(results[0].outcome, ControllerResult::Outcome::Failed);
    EXPECT_EQ(results[0].error, "RunGCodeLine G0 Z10: refused");
}

TEST(ControllerWorker, BacksOffWhileTheControllerCannotBeReached) {
    auto machine = std::make_shared<test::RecordingController>();
    {
        // Polled every 5 ms for 400 ms: without a back-off about 80 attempts to attach.
        ControllerWorker worker{machine, nullptr, ControllerWorkerOptions{5ms, 80ms}};
        // The worker is destroyed at the block's end, which ends its attach attempts before the
        // recorded calls are counted.
        std::this_thread::sleep_for(400ms);
    }
    const auto attempts = machine->take().size();
    EXPECT_GE(attempts, 2u);
    // With gaps doubling from 5 ms up to the 80 ms cap, 400 ms holds 5 + 10 + 20 + 40 + 80 = 155
    // ms and then three more 80 ms gaps, about eight or nine attempts; 14 leaves room for
    // scheduling delays.
    EXPECT_LE(attempts, 14u);  // 5, 10, 20, 40, 80, 80, ... ms apart
}

TEST_F(ControllerWorkerTest, AControllerThatRunsItsOwnProgramsTakesNoStreamCommands) {
    for (const StreamCommand command :
         {StreamCommand::Pause, StreamCommand::Resume, StreamCommand::Stop, StreamCommand::Unlock})
        EXPECT_EQ(worker.streamCommand(command),
                  "This controller runs programs by itself: use its own controls");
    // Lets anything the commands queued finish before the events and display are checked.
    answers();
    EXPECT_TRUE(worker.takeEvents().empty());
    EXPECT_EQ(worker.display().machine.stream.phase, StreamPhase::None);
    EXPECT_FALSE(worker.display().machine.reporting);
}

}  // namespace
}  // namespace holvane
