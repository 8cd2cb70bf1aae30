#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "controller/controller_worker.h"
#include "gcode/gcode_program.h"
#include "gcode/program_file.h"
#include "job/nc_job.h"
#include "job/number_format.h"
#include "registration/located_points.h"
#include "registration/number_format_store.h"
#include "registration/registration_store.h"
#include "settings/app_config.h"
#include "settings/controller_settings.h"
#include "settings/fit_settings.h"
#include "view/board_view.h"

namespace holvane {

// Every question the session asks the operator, so a front-end shows them its own way and
// tests answer without a modal window.
class SessionPrompts {
public:
    virtual ~SessionPrompts() = default;
    // An OK message (a note the operator must acknowledge).
    virtual void message(const std::string& text) = 0;
    // An error message (a failure the operator must know about).
    virtual void error(const std::string& text) = 0;
    // A Yes/No question; true for Yes.
    virtual bool askYesNo(const std::string& caption, const std::string& text) = 0;
    // The drill file chosen to open, or none when cancelled.
    virtual std::optional<std::string> chooseDrillFile() = 0;
    // The file chosen to save a program in, or none when cancelled.
    virtual std::optional<std::string> chooseProgramFile() = 0;
};

// What the session tells its front-end: lines for the log and which parts to show anew.
class SessionObserver {
public:
    virtual ~SessionObserver() = default;
    // One line at the end of the message log.
    virtual void log(std::string_view line) = 0;
    // A part of the drawing to paint again (client pixels).
    virtual void repaint(const ScreenRect& rect) = 0;
    // The status text under the drawing.
    virtual void showStatus(const std::string& text) = 0;
    // A drill file was opened: the controls that need a job, the title.
    virtual void jobChanged() = 0;
    // The controller's lamp and readouts changed.
    virtual void controllerChanged() = 0;
    // Long work began or ended (Session::busy).
    virtual void workChanged() {}
};

// Makes the controller the session talks to from the Controller settings; null for none.
using ControllerFactory =
    std::function<std::shared_ptr<Controller>(const ControllerSettings& settings)>;

// What a session is given from outside.
struct SessionServices {
    SessionPrompts* prompts = nullptr;  // not owned; must outlive the session
    std::string configPath = kConfigFileName;
    ControllerFactory controllerFactory;
    ControllerWorkerOptions controllerOptions;
    // Called on the controller's worker thread when it has answers; the front-end then calls
    // controllerEvents on its own thread.
    std::function<void()> controllerWake;
    // The time now, in seconds since the epoch.
    std::function<long long()> clock;
    // Long work (reading a drill file, ordering and building a program) runs on a thread of the
    // session's own when this is set, which it calls on that thread when the work has ended;
    // the front-end then calls workEvents on its own thread. Unset, the work runs at once on
    // the caller's thread.
    std::function<void()> workWake;
};

// The operator's session, without any toolkit: the job, the view state, the settings record,
// the registration and the link to the controller, and every command with its log lines and
// refusals. A front-end forwards the operator's events and shows what the observer is told.
class Session {
public:
    Session(SessionServices services, SessionObserver& observer);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Reads the settings and the controller's address (reports go to the log) and starts the
    // link to the controller.
    void start();
    // Writes the settings file, reporting to the log, and says what the operator must see: a
    // failure (nothing saved) or a malformed file kept as a copy.
    SaveNotice saveSettings();

    // Open: asks for a drill file and opens it.
    void chooseAndOpen();
    // Reads path as the new job; a file that cannot be read is reported and the job that was
    // loaded stays.
    void openDrillFile(const std::string& path);
    // Reads the drill file again after the CAM tool rewrote it. The view stays as it is; the
    // registration stays when every record is where it was, and is cleared otherwise.
    void reload();
    // Reads the open drill file again with format, whatever it declares (none: as the file
    // says), logs as Open does and fits the view; the format is remembered for this file,
    // saved with the settings and used when the same file is opened again. A file that
    // cannot be read keeps the job and the format it had.
    void setNumberFormat(std::optional<FormatChoice> format);
    // The format the open drill file was read with by the operator's choice; none: its own.
    const std::optional<FormatChoice>& numberFormat() const { return m_format; }
    // The drill files opened last, most recent first (kept in the settings file).
    const std::vector<std::string>& recentFiles() const { return m_recentFiles; }
    // Mirror the board left to right, or turn it a quarter turn counter-clockwise; both clear
    // the registration.
    void flip();
    void rotate();
    // Asks the controller for its position to register the selected pad against.
    void locate();
    // Removes the selected pad's located point, after asking.
    void deleteLocated();
    // Sends the machine over the selected pad, lifting a lowered tool first.
    void goTo();
    // Builds the program with the current settings, writes it to a new temporary file and hands
    // it to the controller.
    void generate();
    // Asks for a file and writes the program there, the same bytes as Generate's file.
    void saveProgramAs();
    // The window is closing: this tool's program files that earlier sessions left in the
    // temporary folder are removed.
    void closing();

    // Whether a tool's records go into programs (all do at first); a left-out tool is drawn
    // faint.
    void setToolIncluded(int toolNumber, bool included);
    const std::set<int>& excludedTools() const { return m_excludedTools; }
    // Each located pad's residual for the drawing: where the fit puts the pad, from the pad, in
    // screen pixels, magnified so that 0.1 mm shows as 20 pixels.
    std::vector<ScreenPoint> residualMarks() const;

    // Shows one tool's holes in their colour and the others faint; -1 for none.
    void highlightTool(int toolNumber);
    int highlightedTool() const { return m_highlightedTool; }

    // The drawing area moved or changed size (client pixels): the board is fitted into it.
    void setDrawArea(const ScreenRect& area);
    // The pointer moved to (x, y), or the left button went down there.
    void pointerMoved(int x, int y);
    void leftButtonDown();
    // Zooms by factor about the client pixel (x, y), keeping the board point there in place.
    void zoomAt(int x, int y, double factor);
    // Moves the drawing by (dx, dy) pixels.
    void pan(int dx, int dy);
    // Shows the whole board again.
    void fit();

    // Pause, Resume, Stop or Unlock for a controller that runs programs line by line (grbl); a
    // refusal is logged ("Resume: ...").
    void machineCommand(StreamCommand command);
    // True when the controller takes programs line by line, so the window offers Pause, Resume,
    // Stop and Unlock and shows the program's progress.
    bool controllerStreams() const { return m_dialect == GCodeDialect::Grbl; }
    // The machine's state and the program's progress in one line ("Run (running): line 120 of
    // 8044, 1:05 gone, about 3:10 left"), at a tool change what to do ("Tool change at line 5:
    // put in T2 Drill 0.800 mm, then press Resume (line 3 of 17)"); empty while the machine
    // does not report.
    std::string machineStatusText() const;
    // The G-code dialect of the controller in use.
    GCodeDialect dialect() const { return m_dialect; }

    // True while long work runs: the commands that would change the job or need it whole
    // (Open, Reload, Flip, Rotate, Generate, Save As, Number format) wait for it, and say so.
    bool busy() const { return m_work != nullptr; }
    // What the long work does ("Reading 'board.drl'"); empty when none runs.
    std::string busyText() const { return m_work ? m_work->what : std::string(); }
    // Cancel: what the work makes is dropped when it ends, and nothing of it is used.
    void cancelWork();
    // Takes the long work that ended: called on the front-end's thread after workWake.
    void workEvents();

    // Asks the controller for one status poll (the lamp and the readouts).
    void requestStatus();
    // Takes what the controller answered since the last call: called on the front-end's thread
    // after the worker's wake.
    void controllerEvents();

    // The program's units chose metric (true) or inches: the settings that no box of the window
    // shows (the retract height, the rapid speeds, the fit's tolerance) are converted so that
    // they keep their size, as the window converts its boxes.
    void setProgramUnits(bool metric);
    // How located pads are fitted; a change refits them and logs the fit.
    const FitSettings& fitSettings() const { return m_fit; }
    void setFitSettings(const FitSettings& fit);

    AppConfig& config() { return m_config; }
    const AppConfig& config() const { return m_config; }
    bool drill = true;  // hits go into programs and the drawing
    bool route = true;  // routed paths likewise

    NCJob* job() const { return m_job.get(); }
    const BoardView& view() const { return m_view; }
    const Registration& registration() const { return m_registration; }
    const std::string& drillFilePath() const { return m_drillFilePath; }
    // The lamp and the readouts as the controller last answered.
    ControllerDisplay controllerDisplay() const;
    // The name of the controller in use: "LinuxCNC", "Simulator", "Mach" or "grbl".
    const std::string& controllerTitle() const { return m_controllerTitle; }
    // True while the controller still has a command or a poll to answer.
    bool controllerBusy() const;

private:
    // Long work: run goes on the work thread and touches only what it was given; finish goes on
    // the front-end's thread once run has ended, unless the work was cancelled.
    struct Work {
        std::string what;
        std::function<void()> run;
        std::function<void()> finish;
        std::atomic<bool> cancelled{false};
    };
    // Starts work, or refuses with a line naming command while other work runs.
    void startWork(const char* command, std::string what, std::function<void()> run,
                   std::function<void()> finish);
    // True, with a line naming command, while long work runs.
    bool refuseWhileBusy(const char* command);
    void transformBoard();
    // Builds the program with the settings as they are now and writes it with write, both on
    // the work thread; then gets what write made. A refusal is logged instead, and the
    // program's size and machine time before then.
    void buildProgram(const char* command, std::function<ProgramFile(std::string&& text)> write,
                      std::function<void(const ProgramFile& written)> then);
    // Reads path on the work thread; then gets the job, or null after the failure ("Cannot
    // open drill file '") or the note that it holds nothing to drill was logged.
    void readDrillFile(const char* command, const std::string& path, const char* failure,
                       const std::optional<FormatChoice>& format,
                       std::function<void(std::unique_ptr<NCJob>)> then);
    // Reads the drill file again in format; after runs once the new job is in place.
    void reloadWith(const std::optional<FormatChoice>& format, std::function<void()> after);
    // The rest of Open, Reload and Number format once the file was read.
    void opened(const std::string& path, const std::optional<DrillFileStamp>& stamp,
                const std::optional<FormatChoice>& format, std::unique_ptr<NCJob> job);
    void reloaded(std::unique_ptr<NCJob> job);
    void numberFormatRead(const std::optional<FormatChoice>& format);
    void updateFitOptions();
    void logFit();
    bool postToController(ControllerRequest request, const char* command);
    void locateAnswered(const ControllerResult& result);
    void gotoAnswered(const ControllerResult& result);
    void handOverAnswered(const ControllerResult& result);
    void log(std::string_view line) { m_observer.log(line); }
    ReportSink logSink();

    SessionServices m_services;
    SessionObserver& m_observer;
    std::unique_ptr<NCJob> m_job;
    BoardView m_view;
    AppConfig m_config;
    Registration m_registration;
    std::string m_drillFilePath;
    std::string m_controllerTitle;
    GCodeDialect m_dialect = GCodeDialect::LinuxCnc;  // the controller's
    std::unique_ptr<ControllerWorker> m_worker;
    std::shared_ptr<Work> m_work;  // the long work that runs, or none
    std::thread m_workThread;
    // The pad a Locate asked the position for, and the drawing it belonged to then.
    struct PendingLocate {
        const NCJob* job = nullptr;
        const NCCoord* pad = nullptr;
        double rotation = 0.0;
        bool flipped = false;
    };
    std::optional<PendingLocate> m_pendingLocate;
    std::string m_pendingProgram;  // the program file being handed over
    std::vector<std::string> m_recentFiles;
    std::set<int> m_excludedTools;
    FitSettings m_fit;                      // rigid fits and the residual tolerance
    std::optional<DrillFileStamp> m_stamp;  // the drill file as it was opened

    // The operator's number format for the open file, and those kept by drill file (saved
    // with the settings when changed).
    std::optional<FormatChoice> m_format;
    std::vector<RememberedFormat> m_formats;
    bool m_formatsChanged = false;

    int m_highlightedTool = -1;
    long long m_startTime = 0;
};

}  // namespace holvane
