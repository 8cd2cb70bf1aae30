#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "controller/controller_link.h"

namespace holvane {

// What the window asks of the controller; each request is answered by one ControllerResult.
struct ControllerRequest {
    enum class Kind {
        ReadPosition,  // X and Y readouts, for Locate
        Goto,          // lift to clearance when the tool is below it, then move over the pad
        HandOver,      // take over a program file
    };
    Kind kind = Kind::ReadPosition;
    double clearance = 0.0;  // Goto: below this Z readout, liftLine goes first
    std::string liftLine;    // Goto: "G0 Z<clearance>"
    std::string moveLine;    // Goto: "G0 X<x> Y<y>"
    std::string path;        // HandOver: the program file's full path
};

// How a request ended.
struct ControllerResult {
    ControllerRequest::Kind kind = ControllerRequest::Kind::ReadPosition;
    enum class Outcome {
        Done,
        Offline,   // the controller could not be reached: nothing was asked of it
        Unusable,  // a readout was not a usable number: nothing was moved or stored
        Failed,    // a call failed; error names it
    };
    Outcome outcome = Outcome::Done;
    double x = 0.0;  // ReadPosition: the readouts, in the controller's units
    double y = 0.0;
    std::vector<std::string> lines;  // Goto: the lines sent
    std::string error;
};

struct ControllerWorkerOptions {
    // Interval of the status polls; zero polls only when requestTick is called.
    std::chrono::milliseconds poll{125};
    // While the controller cannot be reached, attempts to attach come after a wait that doubles
    // from poll up to this.
    std::chrono::milliseconds maxBackoff{2000};
};

// Owns the link to the controller and holds the whole conversation with it on a thread of its
// own, so a controller that is silent, slow or garbled never holds up the caller. Takes one
// request at a time; results and new status come back through takeResults and display, and
// wake is called (on the worker's thread) whenever there is something new to take.
class ControllerWorker {
public:
    ControllerWorker(std::shared_ptr<Controller> controller, std::function<void()> wake,
                     ControllerWorkerOptions options = {});
    // Waits for the call in progress to end; every call has a deadline.
    ~ControllerWorker();
    ControllerWorker(const ControllerWorker&) = delete;
    ControllerWorker& operator=(const ControllerWorker&) = delete;

    // Queues request; false, with nothing queued, while another is waiting or running.
    bool post(ControllerRequest request);
    // Asks for one status poll now, whatever the interval and the back-off.
    void requestTick();
    // True while a request or a requested poll waits or runs.
    bool busy() const;
    // The results that came since the last call, oldest first.
    std::vector<ControllerResult> takeResults();
    // The lamp and the readouts as the last poll left them.
    ControllerDisplay display() const;
    // What the controller had to say since the last call, oldest first (grbl: connecting, its
    // states, messages, alarms, a program's tool changes, end, errors). Taken at every poll.
    std::vector<MachineEvent> takeEvents();
    // Pause, Resume, Stop or Unlock, carried out at once on the caller's thread without waiting
    // for the machine, whatever the worker is doing: an empty text when under way, otherwise
    // why it is refused. What comes of it arrives through takeEvents and display.
    std::string streamCommand(StreamCommand command);

private:
    void run();
    ControllerResult execute(const ControllerRequest& request);
    void poll();
    // The link's display with the machine's state, and the controller's events.
    ControllerDisplay collect(std::vector<MachineEvent>& events);

    std::shared_ptr<Controller> m_controller;  // also held by the link; its stream is shared
    ControllerLink m_link;
    std::function<void()> m_wake;
    ControllerWorkerOptions m_options;

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::optional<ControllerRequest> m_request;
    bool m_running = false;  // a request or a requested poll is being carried out
    bool m_tickRequested = false;
    bool m_stop = false;
    std::vector<ControllerResult> m_results;
    std::vector<MachineEvent> m_events;
    ControllerDisplay m_display;
    std::thread m_thread;  // last: starts once everything above exists
};

}  // namespace holvane
