#pragma once

#include <QDialog>
#include <array>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <functional>

#include "app/prompts.h"
#include "session/session.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenuBar;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QMenu;
class QProgressBar;
class QStatusBar;
class QTreeWidget;

namespace holvane {

class LampWidget;

// Control identifiers of the main window, as its template numbers them.
enum ControlId {
    IDC_CLEARANCE = 1079,
    IDC_DRILL_DEPTH = 1080,
    IDC_ROUTE_STEPPING = 1087,
    IDC_ROUTE_STEP = 1081,
    IDC_PLUNGE_SPEED = 1083,
    IDC_ROUTE_SPEED = 1082,
    IDC_CANNED_DRILL = 1076,
    IDC_CANNED_CODE = 1078,
    IDC_DRILL = 1069,
    IDC_ROUTE = 1070,
    IDC_MM = 1074,
    IDC_INCH = 1075,
    IDC_FLIP = 1072,
    IDC_ROTATE = 1073,
    IDC_LOCATE = 1012,
    IDC_DELETE = 1014,
    IDC_GOTO = 1013,
    IDC_GENERATE = 1088,
    IDC_LOG = 1019,
    IDC_LAMP = 1021,
    IDC_X_READOUT = 1084,
    IDC_Y_READOUT = 1085,
    IDC_Z_READOUT = 1086,
    // The row a controller that runs programs line by line (grbl) adds under the commands.
    IDC_PAUSE = 1090,
    IDC_RESUME = 1091,
    IDC_STOP = 1092,
    IDC_UNLOCK = 1093,
    IDC_MACHINE_STATUS = 1094,
};

// What the main window is given from outside: the operator's prompts, where the settings file
// lives, and how to reach the controller.
struct DialogServices {
    Prompts* prompts = nullptr;  // not owned; must outlive the window
    std::string configPath = kConfigFileName;
    ControllerFactory controllerFactory;
    // The controller's status polls every 125 ms. Tests turn them off and call onStatusTimer
    // themselves, so no poll lands between the calls they check.
    bool statusTimer = true;
    // Reading files and building programs off the window's thread. Tests that check what a
    // command did at once turn it off: the work then runs at once.
    bool backgroundWork = true;
    // How long work runs before its progress and Cancel show.
    std::chrono::milliseconds progressDelay{500};
};

// The one window of the program: the machining settings and commands at the top, the
// controller's state at the top right, the board drawing in the middle, the message log and
// the status bar at the bottom. A view on the operator's session, which owns the job, the
// settings, the view state, the registration and the controller link: the window forwards the
// operator's events to it and shows what it says.
class CHolvaneDlg : public QDialog, private SessionObserver {
    Q_OBJECT
public:
    explicit CHolvaneDlg(DialogServices services, QWidget* parent = nullptr);
    ~CHolvaneDlg() override;

    // Appends one line at the end of the message log and keeps the log scrolled to the end.
    void appendLog(std::string_view line);

    // Opens a drill file as the Open command does after its file dialog.
    void openDrillFile(const std::string& path);

    // Moves values between the controls and the members: true reads the controls (stopping
    // with "Enter a number." at a box that does not hold one number), false fills them.
    bool DoDataExchange(bool saveAndValidate);

    // Enables the controls by whether a job is loaded and by the check boxes.
    void EnableControls();

    // For tests and the screenshot: the control with a template id, and the current state.
    QWidget* control(int id) const;
    const NCJob* job() const { return m_session->job(); }
    const Session& session() const { return *m_session; }
    const BoardView& view() const { return m_session->view(); }
    const AppConfig& config() const { return m_session->config(); }
    const Matrix3& boardToMachine() const { return m_session->registration().boardToMachine(); }
    const Registration& registration() const { return m_session->registration(); }
    // True while the controller still has a command or a poll to answer.
    bool controllerBusy() const { return m_session->controllerBusy(); }
    const std::string& drillFilePath() const { return m_session->drillFilePath(); }
    QStatusBar* statusBar() const { return m_statusBar; }
    QWidget* clientArea() const;
    QMenuBar* menuBar() const { return m_menuBar; }
    QString logText() const;
    // The title of the controller's group: the backend in use.
    QString controllerTitle() const;
    QTreeWidget* toolList() const { return m_toolList; }

public slots:
    void OnFileOpen();
    void OnAbout();
    void OnPreferences();
    void OnExit();
    void OnOK();
    void OnCancel();
    void OnFlip();
    void OnRotate();
    void OnLocate();
    void OnDelete();
    void OnGoto();
    void OnGenerate();
    // Asks the controller for one status poll (the lamp and the X, Y, Z readouts).
    void onStatusTimer();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void accept() override;
    void reject() override;

private:
    class ClientArea;
    friend class ClientArea;
    class WindowPrompts;

    // What the session tells the window.
    void log(std::string_view line) override;
    void repaint(const ScreenRect& rect) override;
    void showStatus(const std::string& text) override;
    void jobChanged() override;
    void controllerChanged() override;
    void workChanged() override;
    // The long work's text, busy bar and Cancel in the status bar.
    std::array<QWidget*, 3> workWidgets() const;

    void createControls();
    void createMenu();
    void OnInitDialog();
    void layoutControls();
    // The bottom of the rows of commands (client pixels): the drawing starts below it.
    int commandsBottom() const;
    void paintBoard(QPainter& painter, const QRegion& region);
    void repaintDrawArea();
    // Saves the settings; when that fails, asks whether to close all the same. True to close.
    bool saveSettingsOrAsk();
    void unitsSelected(bool metric);
    void showUnits();
    void showControllerState();
    void showTools();
    void showRecentFiles();

    DialogServices m_services;
    std::unique_ptr<WindowPrompts> m_prompts;
    std::unique_ptr<Session> m_session;

    QMenuBar* m_menuBar = nullptr;
    ClientArea* m_client = nullptr;
    QStatusBar* m_statusBar = nullptr;
    QPlainTextEdit* m_log = nullptr;
    QTreeWidget* m_toolList = nullptr;
    QMenu* m_recentMenu = nullptr;
    QLabel* m_workText = nullptr;  // the long work's progress, in the status bar
    QProgressBar* m_workBar = nullptr;
    QPushButton* m_workCancel = nullptr;
    QAction* m_numberFormatAction = nullptr;  // needs a drill file
    std::map<int, QWidget*> m_controls;
    QLineEdit* m_clearance = nullptr;
    QLineEdit* m_drillDepth = nullptr;
    QCheckBox* m_routeStepping = nullptr;
    QLineEdit* m_routeStep = nullptr;
    QLineEdit* m_plungeSpeed = nullptr;
    QLineEdit* m_routeSpeed = nullptr;
    QCheckBox* m_cannedDrill = nullptr;
    QLineEdit* m_cannedCode = nullptr;
    QCheckBox* m_drill = nullptr;
    QCheckBox* m_route = nullptr;
    QRadioButton* m_mm = nullptr;
    QRadioButton* m_inch = nullptr;
    QPushButton* m_flip = nullptr;
    // Pause, Resume, Stop, Unlock and the machine's state and progress: shown for grbl only.
    std::vector<QWidget*> m_machineRow;
    QLabel* m_machineStatus = nullptr;
    LampWidget* m_lamp = nullptr;
    QGroupBox* m_controllerGroup = nullptr;
    std::vector<QLabel*> m_lengthUnits;  // "mm" or "in" beside the length boxes
    std::vector<QLabel*> m_feedUnits;    // "mm/min" or "in/min" beside the feed boxes
    // The units the number boxes show (the mm/in buttons' state when they were filled).
    bool m_boxesMetric = true;
    // What the window wrote into a box, and the value behind it as it was typed or loaded: a
    // box left as it was converts from that value, so switching to and fro changes nothing.
    struct ShownValue {
        QString text;
        double typed = 0.0;
        bool typedMetric = true;  // the units typed is in
        double in(bool metric) const;
    };
    std::map<QLineEdit*, ShownValue> m_shownValues;
    bool m_minimumSizeSet = false;
};

}  // namespace holvane
