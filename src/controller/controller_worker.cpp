/*
 * Runs every exchange with a Controller on one thread of its own. A single slot holds at most one
 * posted request, and a flag asks for a poll out of turn. Otherwise the thread polls the link at
 * the configured interval, and while the controller is offline it waits longer each time. After
 * each request or poll it gathers the link's display with the program stream's status and events,
 * stores them under the mutex for takeResults, display and takeEvents, and then calls wake with
 * the lock released. On Windows the thread owns the apartment the controller's objects live in,
 * and it releases the link before leaving that apartment.
 */
#include "controller/controller_worker.h"

#include <algorithm>

#ifdef _WIN32
#include <objbase.h>
#endif

namespace holvane {
namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

// m_link is built from m_controller after the move, so it relies on member order. m_thread is
// declared last, so run starts only once every other member exists.
ControllerWorker::ControllerWorker(std::shared_ptr<Controller> controller,
                                   std::function<void()> wake, ControllerWorkerOptions options)
    : m_controller(std::move(controller)),
      m_link(m_controller),
      m_wake(std::move(wake)),
      m_options(options),
      m_thread([this] { run(); }) {}

ControllerWorker::~ControllerWorker() {
    {
        // m_stop is set under the mutex so run's wait predicate cannot miss it. The thread leaves
        // at its next wake-up, after any call in progress has returned.
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

bool ControllerWorker::post(ControllerRequest request) {
    {
        std::lock_guard lock(m_mutex);
        // Refused while a request waits in the slot or anything runs. m_running is also set for
        // requested polls, so a post made during a requestTick poll returns false.
        if (m_request || m_running)
            return false;
        m_request = std::move(request);
    }
    m_changed.notify_all();
    return true;
}

void ControllerWorker::requestTick() {
    {
        std::lock_guard lock(m_mutex);
        // Wakes the loop without a request. The loop then polls at once and sets m_running, so
        // busy stays true until wake has been called.
        m_tickRequested = true;
    }
    m_changed.notify_all();
}

bool ControllerWorker::busy() const {
    std::lock_guard lock(m_mutex);
    return m_request.has_value() || m_running || m_tickRequested;
}

std::vector<ControllerResult> ControllerWorker::takeResults() {
    std::lock_guard lock(m_mutex);
    std::vector<ControllerResult> results;
    // The swap hands over every stored result and leaves m_results empty for the next batch.
    results.swap(m_results);
    return results;
}

ControllerDisplay ControllerWorker::display() const {
    std::lock_guard lock(m_mutex);
    return m_display;
}

std::vector<MachineEvent> ControllerWorker::takeEvents() {
    std::lock_guard lock(m_mutex);
    std::vector<MachineEvent> events;
    events.swap(m_events);
    return events;
}

std::string ControllerWorker::streamCommand(StreamCommand command) {
    ProgramStream* stream = m_controller ? m_controller->programStream() : nullptr;
    if (!stream)
        return "This controller runs programs by itself: use its own controls";
    // Goes straight to the stream on the caller's thread without taking the worker's mutex, so a
    // long request in run does not delay Pause or Stop.
    std::string refusal = stream->command(command);
    requestTick();  // the change shows at once
    return refusal;
}

ControllerDisplay ControllerWorker::collect(std::vector<MachineEvent>& events) {
    ControllerDisplay shown = m_link.display();
    // When the controller has a program stream, its events replace the vector's contents and its
    // status replaces the display's machine field.
    if (ProgramStream* stream = m_controller ? m_controller->programStream() : nullptr) {
        events = stream->takeEvents();
        shown.machine = stream->status();
    }
    return shown;
}

void ControllerWorker::run() {
#ifdef _WIN32
    // The controller's automation objects live in this thread's apartment.
    const HRESULT apartment = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
#endif
    // A zero interval makes the loop wait with no timeout until a stop, a request or a tick.
    const auto interval = m_options.poll;
    auto backoff = interval;
    // Starting at now makes the first pass poll at once.
    auto nextPoll = Clock::now();
    std::unique_lock lock(m_mutex);
    for (;;) {
        const bool timed = interval.count() > 0;
        auto ready = [&] {
            return m_stop || m_request || m_tickRequested || (timed && Clock::now() >= nextPoll);
        };
        if (timed) {
            m_changed.wait_until(lock, nextPoll, ready);
        } else {
            m_changed.wait(lock, ready);
        }
        // Stop is checked first, so a request still waiting in the slot is dropped at shutdown.
        if (m_stop)
            break;
        if (m_request) {
            // The slot is emptied and m_running set in the same locked step, so busy shows no gap
            // between waiting and running.
            const ControllerRequest request = std::move(*m_request);
            m_request.reset();
            m_running = true;
            // The lock is released during the call, so display, takeResults and post are not held
            // up by a slow controller.
            lock.unlock();
            ControllerResult result = execute(request);
            std::vector<MachineEvent> events;
            const ControllerDisplay shown = collect(events);
            lock.lock();
            m_display = shown;
            m_events.insert(m_events.end(), events.begin(), events.end());
            m_results.push_back(std::move(result));
        } else {
            // Reached on a requested tick or an expired timer. Only a requested tick sets
            // m_running, so timed polls never make busy true.
            const bool requested = m_tickRequested;
            m_tickRequested = false;
            m_running = requested;
            lock.unlock();
            poll();
            std::vector<MachineEvent> events;
            const ControllerDisplay shown = collect(events);
            // While the controller cannot be reached, automatic attempts come ever less often,
            // up to the longest back-off; a reached controller is polled at the interval.
            if (shown.online || !timed) {
                backoff = interval;
            } else {
                // With the defaults of 125 ms and 2000 ms, successive offline polls wait 250, 500,
                // 1000, 2000, 2000 ms, and the first online poll returns to 125 ms.
                backoff = std::min(backoff * 2, m_options.maxBackoff);
            }
            nextPoll = Clock::now() + (shown.online ? interval : backoff);
            lock.lock();
            m_display = shown;
            m_events.insert(m_events.end(), events.begin(), events.end());
        }
        // wake runs without the lock, so it may call takeResults, display or post without
        // deadlocking on m_mutex.
        lock.unlock();
        if (m_wake)
            m_wake();
        lock.lock();
        // Busy until the wake is out, so whoever waits for the answer also gets the wake.
        m_running = false;
    }
#ifdef _WIN32
    lock.unlock();
    // Reassigning the link drops its hold on the controller's objects while the apartment is still
    // initialised.
    m_link = ControllerLink(nullptr);  // the objects go before the apartment does
    // SUCCEEDED also covers S_FALSE, so every successful CoInitializeEx is matched by exactly one
    // CoUninitialize.
    if (SUCCEEDED(apartment))
        ::CoUninitialize();
#endif
}

void ControllerWorker::poll() {
    m_link.tick();
}

ControllerResult ControllerWorker::execute(const ControllerRequest& request) {
    ControllerResult result;
    result.kind = request.kind;
    // Without a script the controller is not asked anything, and the result is Offline with no
    // readouts or lines.
    const std::shared_ptr<ControllerScript> script = m_link.GetControllerScript();
    if (!script) {
        result.outcome = ControllerResult::Outcome::Offline;
        return result;
    }
    try {
        switch (request.kind) {
            case ControllerRequest::Kind::ReadPosition:
                result.x = script->ReadMachineReadout(kReadoutX);
                result.y = script->ReadMachineReadout(kReadoutY);
                // Either axis being unusable marks the result, but x and y still carry what was
                // read.
                if (!IsUsableReadout(result.x) || !IsUsableReadout(result.y))
                    result.outcome = ControllerResult::Outcome::Unusable;
                break;
            case ControllerRequest::Kind::Goto: {
                // A tool lowered to locate a pad is lifted before it crosses the board.
                const double z = script->ReadMachineReadout(kReadoutZ);
                if (!IsUsableReadout(z)) {
                    result.outcome = ControllerResult::Outcome::Unusable;
                    break;
                }
                // With a clearance of 5 and a Z readout of 2, liftLine goes first and then
                // moveLine. With a Z readout of 7, only moveLine is sent.
                if (z < request.clearance) {
                    script->RunGCodeLine(request.liftLine);
                    result.lines.push_back(request.liftLine);
                }
                script->RunGCodeLine(request.moveLine);
                // lines records only the calls that returned, so after a throw it lists what grbl
                // was actually given before the failure.
                result.lines.push_back(request.moveLine);
                break;
            }
            case ControllerRequest::Kind::HandOver:
                script->HandOverProgramFile(request.path);
                break;
        }
    } catch (const ControllerError& error) {
        // Only a ControllerError is turned into Failed. Its text becomes the error, and any lines
        // recorded before it are kept.
        result.outcome = ControllerResult::Outcome::Failed;
        result.error = error.what();
    }
    return result;
}

}  // namespace holvane
