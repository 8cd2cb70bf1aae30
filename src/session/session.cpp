/*
 * Runs the front-end's commands against one loaded drill job. It owns the job, the view, the
 * registration, the settings and a ControllerWorker. Reading a file and building a program run as
 * a single Work on a background thread; workEvents joins it and runs its finish on the caller's
 * thread, and the observer is told when work starts or ends. Controller requests are posted to the
 * worker, and its answers arrive through controllerEvents. Anything holding pointers into a job
 * (view picks, located points) is reset, or moved to the new records, before the job is replaced.
 */
#include "session/session.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <utility>

#include "base/number_text.h"
#include "gcode/gcode_program.h"
#include "gcode/program_estimate.h"
#include "gcode/program_file.h"
#include "job/nc_drill_reader.h"
#include "job/reading_summary.h"

namespace holvane {

Session::Session(SessionServices services, SessionObserver& observer)
    : m_services(std::move(services)), m_observer(observer) {
    // Without an injected clock, the session's start time is taken in whole seconds from
    // std::time.
    if (!m_services.clock)
        m_services.clock = [] { return static_cast<long long>(std::time(nullptr)); };
}

Session::~Session() {
    // The threads end before the session they wake.
    if (m_workThread.joinable())
        m_workThread.join();
    // The worker goes first so that none of its callbacks run against a session being torn down.
    m_worker.reset();
    // References into the job go before the job does.
    m_view.resetForNewJob();
}

ReportSink Session::logSink() {
    // The sink captures this, so it must not be used after the session is destroyed.
    return [this](std::string_view line) { log(line); };
}

void Session::start() {
    m_startTime = m_services.clock();
    // The general config must come first, because the fit settings are read in its units
    // (m_config.metric).
    LoadConfig(m_config, logSink(), m_services.configPath);
    m_recentFiles = LoadRecentFiles(m_services.configPath);
    m_fit = LoadFitSettings(m_config.metric, logSink(), m_services.configPath);
    m_formats = LoadRememberedFormats(logSink(), m_services.configPath);
    ControllerSettings where;
    std::shared_ptr<Controller> controller;
    // Without a factory, where stays default-constructed. It still names the backend title and
    // dialect, and the worker is built with no controller.
    if (m_services.controllerFactory) {
        where = LoadControllerSettings(logSink(), m_services.configPath);
        controller = m_services.controllerFactory(where);
    }
    m_controllerTitle = BackendTitle(where.backend);
    m_dialect = DialectOfBackend(where.backend);
    // Nothing of the session ever waits for the controller: its worker answers through the
    // wake.
    m_worker = std::make_unique<ControllerWorker>(std::move(controller), m_services.controllerWake,
                                                  m_services.controllerOptions);
}

SaveNotice Session::saveSettings() {
    SaveNotice notice = SaveConfigAndNotice(m_config, logSink(), m_services.configPath,
                                            {RecentFilesElement(m_recentFiles)});
    // If the main settings could not be saved, the registration, fit and formats are not written
    // either.
    if (!notice.saved)
        return notice;
    // The registration stays with its drill file for the next start.
    if (m_job && m_stamp) {
        SaveRegistration(
            SnapshotRegistration(m_registration, *m_job, *m_stamp, m_view.flipped, m_view.rotation),
            logSink(), m_services.configPath);
    }
    SaveFitSettings(m_fit, logSink(), m_services.configPath);
    // Formats are written only after a change; the flag stays set when the save fails, so the next
    // save tries again.
    if (m_formatsChanged && SaveRememberedFormats(m_formats, logSink(), m_services.configPath))
        m_formatsChanged = false;
    return notice;
}

void Session::closing() {
    RemoveOldProgramFiles(m_startTime);
}

void Session::setProgramUnits(bool metric) {
    if (metric == m_config.metric)
        return;
    // The values are converted, not reset. Going to metric, a retract of 0.1 becomes 2.54, and
    // going back, 2.54 becomes 0.1.
    const double factor = metric ? kMillimetresPerInch : 1.0 / kMillimetresPerInch;
    for (std::optional<double>* value :
         {&m_config.retract, &m_config.rapidXYSpeed, &m_config.rapidZSpeed}) {
        if (*value)
            **value *= factor;
    }
    m_fit.tolerance *= factor;
    m_config.metric = metric;
    // The readouts were taken, and the mapping gives machine points, in the units before: a
    // program in the new units must not use them.
    if (!m_registration.locatedPoints().empty() || m_registration.solved()) {
        log("Registration cleared: the program's units changed; locate the pads again");
        m_registration.resetForNewJob();
        m_observer.repaint(m_view.drawArea);
    }
    updateFitOptions();
}

void Session::setFitSettings(const FitSettings& fit) {
    if (fit == m_fit)
        return;
    m_fit = fit;
    updateFitOptions();
    // A fit report is logged only when pads exist to report on.
    if (!m_registration.locatedPoints().empty())
        logFit();
}

void Session::updateFitOptions() {
    // Without a job there are no file units to give the fit, so the options are left as they were
    // until a job is opened.
    if (m_job)
        m_registration.setFitOptions({m_fit.rigid, m_job->fileMetric, m_config.metric});
}

void Session::logFit() {
    for (const std::string& line : m_registration.fitReport(m_fit.tolerance))
        log(line);
}

std::vector<ScreenPoint> Session::residualMarks() const {
    std::vector<ScreenPoint> marks;
    if (!m_job)
        return marks;
    // 0.1 mm of the board as 20 pixels.
    const double pixelsPerUnit = (m_job->fileMetric ? 1.0 : 25.4) * 200.0;
    for (const PadResidual& residual : m_registration.residuals()) {
        // The board's Y offset is negated for the screen mark.
        marks.push_back({TruncateToInt(residual.boardOffset.x * pixelsPerUnit),
                         TruncateToInt(-residual.boardOffset.y * pixelsPerUnit)});
    }
    return marks;
}

ControllerDisplay Session::controllerDisplay() const {
    return m_worker ? m_worker->display() : ControllerDisplay();
}

bool Session::controllerBusy() const {
    return m_worker && m_worker->busy();
}

void Session::setDrawArea(const ScreenRect& area) {
    m_view.drawArea = area;
    // The view is refitted to the new area only when there is a drawing to fit.
    if (m_job)
        FitView(m_view, *m_job);
}

void Session::pointerMoved(int x, int y) {
    const PickUpdate update = HoverAt(m_view, m_job.get(), x, y);
    for (const ScreenRect& r : update.repaint)
        m_observer.repaint(r);
    if (update.statusChanged)
        m_observer.showStatus(update.statusText);
}

void Session::leftButtonDown() {
    const PickUpdate update = ClickSelect(m_view);
    for (const ScreenRect& r : update.repaint)
        m_observer.repaint(r);
}

void Session::zoomAt(int x, int y, double factor) {
    if (!m_job)
        return;
    ZoomAbout(m_view, *m_job, x, y, factor);
    m_observer.repaint(m_view.drawArea);
}

void Session::pan(int dx, int dy) {
    if (!m_job)
        return;
    PanBy(m_view, dx, dy);
    m_observer.repaint(m_view.drawArea);
}

void Session::fit() {
    if (!m_job)
        return;
    FitView(m_view, *m_job);
    m_observer.repaint(m_view.drawArea);
}

void Session::chooseAndOpen() {
    if (refuseWhileBusy("Open"))
        return;
    // The prompt is not shown at all while other work runs.
    if (const std::optional<std::string> path = m_services.prompts->chooseDrillFile())
        openDrillFile(*path);
}

void Session::startWork(const char* command, std::string what, std::function<void()> run,
                        std::function<void()> finish) {
    if (refuseWhileBusy(command))
        return;
    // With no wake to call back, the work runs at once on the caller's thread and m_work is never
    // set, so nothing is ever busy.
    if (!m_services.workWake) {
        run();
        finish();
        return;
    }
    auto work = std::make_shared<Work>();
    work->what = std::move(what);
    work->run = std::move(run);
    work->finish = std::move(finish);
    // Joins a thread that has already finished, since workEvents joins before clearing m_work;
    // assigning to a joinable std::thread would terminate the program.
    if (m_workThread.joinable())
        m_workThread.join();
    // Set before the thread starts, so a command arriving meanwhile is refused by refuseWhileBusy.
    m_work = work;
    // The thread shares ownership of work, so run's state outlives any change to m_work.
    m_workThread = std::thread([work, wake = m_services.workWake] {
        work->run();
        wake();
    });
    m_observer.workChanged();
}

bool Session::refuseWhileBusy(const char* command) {
    if (!m_work)
        return false;
    log(std::string(command) + ": wait until " + m_work->what + " is done, or cancel it");
    return true;
}

void Session::cancelWork() {
    // Only marks the work. run still goes on to its end, and workEvents then skips finish.
    if (m_work)
        m_work->cancelled = true;
}

void Session::workEvents() {
    if (!m_work)
        return;
    // The wake comes once the work's run has ended: the thread is done but for its return.
    m_workThread.join();
    // m_work is cleared before finish runs, so finish may start new work.
    const std::shared_ptr<Work> work = std::exchange(m_work, nullptr);
    if (work->cancelled) {
        log("Cancelled " + work->what + "; nothing of it was used");
    } else {
        work->finish();
    }
    m_observer.workChanged();
}

void Session::readDrillFile(const char* command, const std::string& path, const char* failure,
                            const std::optional<FormatChoice>& format,
                            std::function<void(std::unique_ptr<NCJob>)> then) {
    // The reader's reports are kept and logged on the front-end's thread, in order.
    struct Read {
        std::unique_ptr<NCJob> job = std::make_unique<NCJob>();
        std::vector<std::string> reports;
        std::string failure;
    };
    auto read = std::make_shared<Read>();
    auto run = [read, path, format, failure = std::string(failure)] {
        // The reader's lines go into a vector instead of the log, because run is on the worker
        // thread.
        NCDrillReader reader([read](std::string_view line) { read->reports.emplace_back(line); });
        reader.setFormatOverride(format);
        if (const FileReadResult result = reader.readFile(*read->job, path); !result) {
            // The failure prefix ends in an opening quote, giving for example: Cannot open drill
            // file 'a.drl': error text.
            read->failure = failure + path + "': " + result.error;
        } else if (const auto nothing = NoRecordsWarning(*read->job, path)) {
            read->failure = *nothing;
        }
    };
    auto finish = [this, read, then = std::move(then)] {
        for (const std::string& line : read->reports)
            log(line);
        if (!read->failure.empty()) {
            log(read->failure);
            // Callers treat nullptr as "keep the current job".
            then(nullptr);
            return;
        }
        then(std::move(read->job));
    };
    startWork(command, "reading '" + path + "'", std::move(run), std::move(finish));
}

void Session::openDrillFile(const std::string& path) {
    // A file that cannot be read, or holds nothing to drill, leaves the job that was loaded
    // loaded, drawn and usable.
    // The format the operator chose for this very file before.
    const std::optional<DrillFileStamp> stamp = StampDrillFile(path);
    const std::optional<FormatChoice> format =
        stamp ? RememberedFormatFor(m_formats, *stamp) : std::nullopt;
    readDrillFile("Open", path, "Cannot open drill file '", format,
                  [this, path, stamp, format](std::unique_ptr<NCJob> job) {
                      if (job)
                          opened(path, stamp, format, std::move(job));
                  });
}

void Session::opened(const std::string& path, const std::optional<DrillFileStamp>& stamp,
                     const std::optional<FormatChoice>& format, std::unique_ptr<NCJob> job) {
    // The format used to read this job, which Reload reads with again.
    m_format = format;
    m_drillFilePath = path;
    RememberRecentFile(m_recentFiles, path);
    m_excludedTools.clear();
    m_highlightedTool = -1;
    // The hovered and selected pads and the located points belong to the old job; a new job
    // also starts unturned, unmirrored and unregistered.
    m_view.resetForNewJob();
    m_registration.resetForNewJob();
    m_job = std::move(job);
    // Must follow the job change, because the fit options take the file units from m_job.
    updateFitOptions();
    log("Loaded NC File '" + path + "'");
    log("    " + std::to_string(m_job->toolCount()) + " tools, " +
        std::to_string(m_job->holeCount()) + " holes, " + std::to_string(m_job->routeCount()) +
        " routes");
    log(ReadingLine(*m_job));
    if (const auto warning = BoardSizeWarning(*m_job))
        log(*warning);
    // Pads located on this very file before are back, on the drawing as it lay then.
    m_stamp = stamp;
    if (m_stamp) {
        const auto saved = LoadRegistration(*m_stamp, *m_job, logSink(), m_services.configPath);
        // A saved element with no pads restores nothing and leaves the drawing unturned.
        if (saved && !saved->pads.empty()) {
            m_view.flipped = saved->flipped;
            m_view.rotation = saved->rotation;
            // The records are turned to the saved lie before the pads are restored, so the pads
            // match the positions they were located at.
            TransformRecords(*m_job, m_view.rotation, m_view.flipped);
            RestoreRegistration(m_registration, *saved, *m_job);
            log("Registration restored: " + std::to_string(saved->pads.size()) +
                " pads located on this file before");
            logFit();
        }
    }
    // The view is fitted after any turn, so it frames the drawing as it will be shown.
    FitView(m_view, *m_job);
    m_observer.showStatus("");
    m_observer.repaint(m_view.drawArea);
    m_observer.jobChanged();
}

void Session::reload() {
    if (!m_job)
        return;
    // Reloads with the format the job was read with; there is nothing to do afterwards.
    reloadWith(m_format, {});
}

void Session::reloadWith(const std::optional<FormatChoice>& format, std::function<void()> after) {
    readDrillFile("Reload", m_drillFilePath, "Cannot reload drill file '", format,
                  [this, after = std::move(after)](std::unique_ptr<NCJob> job) {
                      // A failed reload keeps the current job and skips after.
                      if (!job)
                          return;
                      reloaded(std::move(job));
                      if (after)
                          after();
                  });
}

void Session::reloaded(std::unique_ptr<NCJob> job) {
    // before refers into the old job, so m_job must not be replaced until the last use of before.
    const auto& before = m_job->coords();
    const auto& after = job->coords();
    bool same = before.size() == after.size();
    for (std::size_t i = 0; same && i < before.size(); ++i) {
        const NCCoord& a = *before[i];
        const NCCoord& b = *after[i];
        // Two records count as the same when they match in file position, in being a route or not,
        // and in tool diameter, with -1 standing for no tool on either side.
        same = a.fileX == b.fileX && a.fileY == b.fileY &&
               (AsRoute(&a) == nullptr) == (AsRoute(&b) == nullptr) &&
               (a.tool ? a.tool->diameter : -1.0) == (b.tool ? b.tool->diameter : -1.0);
    }
    // The drawing keeps its turn, mirror, zoom and place.
    TransformRecords(*job, m_view.rotation, m_view.flipped);
    if (same) {
        // Every pointer into the old job moves to the record at the same place in the new one.
        auto moved = [&](const NCCoord* record) -> NCCoord* {
            // Null stays null, so an empty selection stays empty.
            if (!record)
                return nullptr;
            const auto at = std::find(before.begin(), before.end(), record);
            // The record at the same index in the new job; a pointer not found in the old job
            // becomes null.
            return at == before.end() ? nullptr : after[at - before.begin()];
        };
        m_registration.rebind(moved);
        m_view.selectedCoord = moved(m_view.selectedCoord);
    } else {
        // The log line appears only when there was something to lose; the reset happens either
        // way.
        if (!m_registration.locatedPoints().empty() || m_registration.solved())
            log("Registration cleared: the drill file's holes changed; locate the pads again");
        m_registration.resetForNewJob();
        m_view.selectedCoord = nullptr;
    }
    // Cleared in both branches, since the pointer under the pointer is re-picked on the next move.
    m_view.hoveredCoord = nullptr;
    m_job = std::move(job);
    log("Reloaded NC File '" + m_drillFilePath + "'");
    log("    " + std::to_string(m_job->toolCount()) + " tools, " +
        std::to_string(m_job->holeCount()) + " holes, " + std::to_string(m_job->routeCount()) +
        " routes");
    m_observer.showStatus("");
    m_observer.repaint(m_view.drawArea);
    m_observer.jobChanged();
}

void Session::setNumberFormat(std::optional<FormatChoice> format) {
    if (!m_job)
        return;
    // numberFormatRead runs only after a successful reload, because reloadWith skips after on
    // failure.
    reloadWith(format, [this, format] { numberFormatRead(format); });
}

void Session::numberFormatRead(const std::optional<FormatChoice>& format) {
    m_format = format;
    log(ReadingLine(*m_job));
    if (const auto warning = BoardSizeWarning(*m_job))
        log(*warning);
    // The format is remembered under the file's current stamp. A file the stamp cannot examine is
    // not remembered.
    if (const std::optional<DrillFileStamp> stamp = StampDrillFile(m_drillFilePath)) {
        // An empty format forgets the path's entry, so the file is read with the default again
        // next time.
        RememberFormat(m_formats, *stamp, m_format);
        m_formatsChanged = true;
    }
    // The board may have grown or shrunk by the new format.
    FitView(m_view, *m_job);
    m_observer.repaint(m_view.drawArea);
}

void Session::setToolIncluded(int toolNumber, bool included) {
    if (included) {
        // Tools are tracked by exclusion, so a tool never mentioned is included.
        m_excludedTools.erase(toolNumber);
    } else {
        m_excludedTools.insert(toolNumber);
    }
    m_observer.repaint(m_view.drawArea);
}

void Session::highlightTool(int toolNumber) {
    m_highlightedTool = toolNumber;
    m_observer.repaint(m_view.drawArea);
}

void Session::flip() {
    // Turning is refused during work, because a read or a build in progress uses the job's
    // records.
    if (!m_job || refuseWhileBusy("Flip"))
        return;
    m_view.flipped = !m_view.flipped;
    transformBoard();
}

void Session::rotate() {
    if (!m_job || refuseWhileBusy("Rotate"))
        return;
    // The angle grows by 90 on each press; this code does not wrap it.
    m_view.rotation += 90.0;
    transformBoard();
}

void Session::transformBoard() {
    ApplyBoardTransform(m_view, *m_job);
    // The located pads and the mapping belong to the drawing as it lay before.
    if (!m_registration.locatedPoints().empty() || m_registration.solved())
        log("Registration cleared: the board was turned; locate the pads again");
    m_registration.resetForNewJob();
    m_observer.repaint(m_view.drawArea);
}

bool Session::postToController(ControllerRequest request, const char* command) {
    // false covers both a missing worker and a post the worker refused.
    if (m_worker && m_worker->post(std::move(request)))
        return true;
    log(std::string("The controller is still busy with the last command; ") + command +
        " was not sent");
    return false;
}

void Session::machineCommand(StreamCommand command) {
    if (!m_worker)
        return;
    const std::string refusal = m_worker->streamCommand(command);
    if (refusal.empty())
        return;
    static constexpr const char* kNames[] = {"Pause", "Resume", "Stop", "Unlock"};
    // The command's value indexes kNames, so the names must follow the order of StreamCommand's
    // values.
    log(std::string(kNames[static_cast<int>(command)]) + ": " + refusal);
}

std::string Session::machineStatusText() const {
    if (!m_worker)
        return {};
    const MachineStatus machine = m_worker->display().machine;
    if (!machine.reporting)
        return {};
    // The descriptive text is preferred; the raw state is the fallback.
    std::string text = machine.stateText.empty() ? machine.state : machine.stateText;
    const StreamProgress& stream = machine.stream;
    switch (stream.phase) {
        case StreamPhase::None:
            return text;
        case StreamPhase::Finished:
            return text + "; the program ran to its end in " + FormatDuration(stream.elapsed);
        case StreamPhase::Stopped:
        case StreamPhase::Failed:
            return text + "; the program stopped at line " + std::to_string(stream.acknowledged) +
                   " of " + std::to_string(stream.total);
        case StreamPhase::Running:
        case StreamPhase::Paused:
        case StreamPhase::ToolChange:
        case StreamPhase::Stopping:
            break;
    }
    const std::string where =
        "line " + std::to_string(stream.acknowledged) + " of " + std::to_string(stream.total);
    // At a tool change what the operator is to do comes first.
    if (stream.phase == StreamPhase::ToolChange && !stream.prompt.empty())
        return stream.prompt + " (" + where + ")";
    text += ": " + where + ", " + FormatDuration(stream.elapsed) + " gone";
    if (stream.remaining)
        text += ", about " + FormatDuration(*stream.remaining) + " left";
    return text;
}

void Session::requestStatus() {
    if (m_worker)
        m_worker->requestTick();
}

void Session::controllerEvents() {
    if (!m_worker)
        return;
    // The observer is told first, so the display refreshes even when there are no events or
    // results.
    m_observer.controllerChanged();
    for (const MachineEvent& event : m_worker->takeEvents())
        log(event.text);
    for (const ControllerResult& result : m_worker->takeResults()) {
        switch (result.kind) {
            case ControllerRequest::Kind::ReadPosition:
                locateAnswered(result);
                break;
            case ControllerRequest::Kind::Goto:
                gotoAnswered(result);
                break;
            case ControllerRequest::Kind::HandOver:
                handOverAnswered(result);
                break;
        }
    }
}

void Session::locate() {
    const NCCoord* pad = m_view.selectedCoord;
    if (!pad) {
        m_services.prompts->message("No PCB Pad is selected");
        return;
    }
    ControllerRequest request;
    request.kind = ControllerRequest::Kind::ReadPosition;
    if (postToController(std::move(request), "Locate"))
        m_pendingLocate = PendingLocate{m_job.get(), pad, m_view.rotation, m_view.flipped};
}

void Session::locateAnswered(const ControllerResult& result) {
    // The pending locate is cleared whatever the outcome, so a later answer cannot reuse it.
    const std::optional<PendingLocate> asked = std::exchange(m_pendingLocate, std::nullopt);
    switch (result.outcome) {
        case ControllerResult::Outcome::Offline:
            log("Locate: the controller is offline; no position was read");
            return;
        case ControllerResult::Outcome::Unusable:
            log("Locate: the machine's position readout is not usable; nothing was stored");
            return;
        case ControllerResult::Outcome::Failed:
            log("Failed to read the machine position: " + result.error);
            return;
        case ControllerResult::Outcome::Done:
            break;
    }
    // The position belongs to the pad of the drawing as it lay when Locate was pressed.
    if (!asked || asked->job != m_job.get() || asked->rotation != m_view.rotation ||
        asked->flipped != m_view.flipped) {
        log("Locate: the drawing changed while the position was read; nothing was stored");
        return;
    }
    // The fit options are updated first, so the fit uses the current file and program units.
    updateFitOptions();
    const Registration::LocateResult stored = m_registration.locate(asked->pad, result.x, result.y);
    switch (stored.stored) {
        case Registration::Stored::Refused:
            m_services.prompts->message("Only " + std::to_string(Registration::kMaxPoints) +
                                        " points can be located.  Delete an existing point if "
                                        "necessary");
            // A refused or singular pad changes nothing, so there is no repaint and no fit report.
            return;
        case Registration::Stored::Singular:
            m_services.prompts->error(stored.error.empty() ? kSingularMatrix : stored.error);
            return;
        case Registration::Stored::Appended:
        case Registration::Stored::Replaced:
            break;
    }
    // The pad was stored, but the pads now fit no mapping; for example, a replaced readout made
    // them singular.
    if (stored.singular)
        m_services.prompts->error(stored.error.empty() ? kSingularMatrix : stored.error);
    m_observer.repaint(m_view.drawArea);  // the outline, the pad's number and the residuals
    logFit();
}

void Session::deleteLocated() {
    // The selected pad when it is located, otherwise the last one located.
    const NCCoord* pad = m_registration.padToDelete(m_view.selectedCoord);
    if (!pad)
        return;
    // Nothing is removed unless the operator confirms.
    if (!m_services.prompts->askYesNo("Remove coordinate",
                                      "Do you wish to remove the located coordinate mapping?"))
        return;
    m_registration.remove(pad);
    m_observer.repaint(m_view.drawArea);
    logFit();
}

void Session::goTo() {
    const NCCoord* pad = m_view.selectedCoord;
    if (!pad || !m_job)
        return;
    if (const auto refusal = m_registration.gotoRefusal()) {
        log(*refusal);
        return;
    }
    // The pad's current drawing position is used, which reflects any turn or mirror.
    const Point machine =
        MachinePoint(m_registration.mapping(), pad->x, pad->y, m_job->fileMetric, m_config.metric);
    // Non-finite values, and ones too large for a program line, are stopped here before any text
    // is formatted.
    if (!std::isfinite(machine.x) || !std::isfinite(machine.y) ||
        std::fabs(machine.x) > kLargestProgramNumber ||
        std::fabs(machine.y) > kLargestProgramNumber) {
        log("The pad's machine position is not a usable number; no move was sent");
        return;
    }
    const double clearance = m_config.clearance;
    // Written as !(clearance > 0), so a NaN clearance is refused as well.
    if (!(clearance > 0.0) || clearance > kLargestProgramNumber) {
        log("Goto: the clearance must be above 0; no move was sent");
        return;
    }
    ControllerRequest request;
    request.kind = ControllerRequest::Kind::Goto;
    // Both the lift and the move go in one request, so the worker can order them.
    request.clearance = clearance;
    request.liftLine = "G0 Z" + FormatFixed(clearance, 5);
    request.moveLine = "G0 X" + FormatFixed(machine.x, 5) + " Y" + FormatFixed(machine.y, 5);
    postToController(std::move(request), "Goto");
}

void Session::gotoAnswered(const ControllerResult& result) {
    switch (result.outcome) {
        case ControllerResult::Outcome::Offline:
            log("Goto: the controller is offline; no move was sent");
            break;
        case ControllerResult::Outcome::Unusable:
            log("Goto: the machine's Z readout is not usable; no move was sent");
            break;
        case ControllerResult::Outcome::Failed:
            log("Failed to send the move to the controller: " + result.error);
            break;
        // Success is not logged.
        case ControllerResult::Outcome::Done:
            break;
    }
}

void Session::buildProgram(const char* command,
                           std::function<ProgramFile(std::string&& text)> write,
                           std::function<void(const ProgramFile& written)> then) {
    if (!m_job) {
        log("No drill file is loaded");
        return;
    }
    if (refuseWhileBusy(command))
        return;
    // The note goes into the log before the build starts, so it appears even if the build is
    // refused.
    if (const auto note = m_registration.incompleteNote())
        log(*note);
    // The work has its own copy of everything but the job, which nothing changes meanwhile.
    struct Built {
        ProgramBuild build;
        ProgramFile file;
    };
    auto built = std::make_shared<Built>();
    // Everything but the job is copied into the lambda, so later setting changes do not reach a
    // build in progress. job is only a pointer.
    auto run = [built, job = m_job.get(), config = m_config, drill = drill, route = route,
                path = m_drillFilePath, mapping = m_registration.mapping(),
                excluded = m_excludedTools, dialect = m_dialect, write = std::move(write)] {
        built->build = BuildGCodeProgram(*job, config, drill, route, path, mapping,
                                         TravelOfDialect(dialect), excluded, dialect);
        // write runs on the worker thread, and only when the build was not refused.
        if (!built->build.refusal)
            built->file = write(std::move(built->build.text));
    };
    auto finish = [this, built, config = m_config, then = std::move(then)] {
        if (built->build.refusal) {
            log("No program was written: " + built->build.refusal->reason);
            return;
        }
        log(DescribeProgram(built->build.motion, config));
        // then receives the file even when writing failed; each caller checks file.error itself.
        then(built->file);
    };
    startWork(command, "building the program", std::move(run), std::move(finish));
}

void Session::generate() {
    buildProgram(
        "Generate",
        [dialect = m_dialect](std::string&& text) {
            return WriteProgramFile(std::move(text), dialect);
        },
        [this](const ProgramFile& file) {
            if (!file.error.empty()) {
                m_services.prompts->error(file.error);
                return;
            }
            log("Program written to '" + file.path + "'");
            ControllerRequest request;
            request.kind = ControllerRequest::Kind::HandOver;
            request.path = file.path;
            // The path is remembered only if the request was posted, for handOverAnswered to
            // report.
            if (postToController(std::move(request), "the program"))
                m_pendingProgram = file.path;
        });
}

void Session::saveProgramAs() {
    if (!m_job) {
        log("No drill file is loaded");
        return;
    }
    // The check comes before the file prompt, so no dialog opens while work is busy.
    if (refuseWhileBusy("Save G-code As"))
        return;
    const std::optional<std::string> path = m_services.prompts->chooseProgramFile();
    if (!path)
        return;
    buildProgram(
        "Save G-code As",
        [dialect = m_dialect, path = *path](std::string&& text) {
            ProgramFile file;
            file.path = path;
            file.error = WriteProgramAs(std::move(text), path, dialect);
            return file;
        },
        [this](const ProgramFile& file) {
            if (!file.error.empty()) {
                m_services.prompts->error("Cannot write the program to '" + file.path +
                                          "': " + file.error);
                return;
            }
            log("Program saved as '" + file.path + "'");
        });
}

void Session::handOverAnswered(const ControllerResult& result) {
    // The pending path is cleared whatever the outcome.
    const std::string path = std::exchange(m_pendingProgram, std::string());
    switch (result.outcome) {
        case ControllerResult::Outcome::Offline:
            log("The controller is offline: the program was written to '" + path +
                "' and not handed over");
            break;
        case ControllerResult::Outcome::Unusable:
        case ControllerResult::Outcome::Failed:
            log("Failed to hand the program to the controller: " + result.error);
            break;
        case ControllerResult::Outcome::Done:
            log("Program '" + path + "' handed to the controller");
            break;
    }
}

}  // namespace holvane
