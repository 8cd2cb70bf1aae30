/*
 * The main window: a Qt dialog that shows a Session's state and passes the operator's actions to
 * it. The session does the work and calls back through the observer methods (log, repaint,
 * showStatus, jobChanged, controllerChanged, workChanged). Its controller and work threads reach
 * the window through queued calls on the window's event loop. Controls are placed by hand in
 * dialog units on a ClientArea child, which also draws the board and forwards the mouse.
 * DoDataExchange moves the number boxes to and from the session's config, and m_shownValues keeps
 * each exact value behind its rounded text. The constructor makes the session first, then the menu
 * and the controls, and OnInitDialog starts the session; the destructor ends the session first.
 */
#include "app/holvane_dlg.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMimeData>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>
#include <QStatusBar>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <map>
#include <utility>

#include "app/application_icon.h"
#include "app/dialog_units.h"
#include "app/drill_setup_dlg.h"
#include "app/lamp_widget.h"
#include "app/number_format_dialog.h"
#include "app/qt_paint_surface.h"
#include "app/texts.h"
#include "base/number_text.h"
#include "gcode/gcode_program.h"
#include "view/board_painter.h"

namespace holvane {
namespace {

// The template's size in dialog units.
constexpr int kTemplateWidth = 365;
constexpr int kTemplateHeight = 345;
// The tool list beside the log, in pixels.
constexpr int kToolListWidth = 230;
// The least height of the drawing when the window is made small, in pixels.
constexpr int kMinimumDrawHeight = 40;
// How many decimals a converted length or feed shows: as the program writes them.
constexpr int kMetricDecimals = 3;
constexpr int kInchDecimals = 4;

// The template's font is an 8 point sans serif.
QFont DialogFont() {
    // Starts from the application's font, so the family follows the platform; only the size is
    // set.
    QFont font = QApplication::font();
    font.setPointSize(8);
    return font;
}

// Breaks caption into lines that fit the check box's text room, making the font smaller
// where the template's box is too narrow for this font.
void FitCheckBoxCaption(QCheckBox* box, const QString& caption) {
    QStyleOptionButton option;
    option.initFrom(box);
    // The indicator and its gap take width the caption cannot use.
    const int indicator = box->style()->pixelMetric(QStyle::PM_IndicatorWidth, &option, box) +
                          box->style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, &option, box);
    const int room = box->width() - indicator;
    QFont font = box->font();
    // Each pass wraps the caption greedily and then checks it; if it does not fit, the font
    // shrinks by half a point and the caption is wrapped again.
    for (;;) {
        const QFontMetrics metrics(font);
        QStringList lines;
        for (const QString& word : caption.split(' ')) {
            // A word joins the last line when the joined text fits the room; otherwise it starts a
            // new line. The first word always starts one, and a word wider than the room sits
            // alone on its line, so that pass fails the width check.
            if (!lines.isEmpty() && metrics.horizontalAdvance(lines.back() + ' ' + word) <= room) {
                lines.back() += ' ' + word;
            } else {
                lines.push_back(word);
            }
        }
        // Height check with two pixels of slack. For example, two lines of a 13-pixel font need 26
        // <= box height + 2.
        bool fits = metrics.height() * lines.size() <= box->height() + 2;
        for (const QString& line : lines)
            fits = fits && metrics.horizontalAdvance(line) <= room;
        // The 6-point floor ends the loop even when the text still does not fit, so the loop
        // always returns.
        if (fits || font.pointSizeF() <= 6.0) {
            box->setFont(font);
            box->setText(lines.join('\n'));
            return;
        }
        font.setPointSizeF(font.pointSizeF() - 0.5);
    }
}

QString ToQt(std::string_view text) {
    // The explicit length means a string_view with no terminator is read only up to its size.
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

const char* LengthUnit(bool metric) {
    return metric ? "mm" : "in";
}

const char* FeedUnit(bool metric) {
    return metric ? "mm/min" : "in/min";
}

// value rounded to the decimals the program would write in those units, as a box shows it.
QString BoxText(double value, bool metric) {
    // For example, 10 mm in inches is 0.393700787...; scale 10000 rounds it to 3937, so the value
    // is 0.3937. Millimetres use scale 1000.
    const double scale = std::pow(10.0, metric ? kMetricDecimals : kInchDecimals);
    const double rounded = std::round(value * scale) / scale;
    // A small negative value that rounds to -0.0 compares equal to 0.0 and is replaced by plain
    // 0.0.
    return QString::fromStdString(FormatGeneral(rounded == 0.0 ? 0.0 : rounded, 15));
}

}  // namespace

// The dialog's client area below the menu: it holds the controls, draws the board in
// drawArea, and passes pointer movements and clicks on its own background to the dialog.
class CHolvaneDlg::ClientArea : public QWidget {
public:
    // Mouse tracking delivers moves with no button held, so pointerMoved sees hovering. autoFill
    // paints the palette background under whatever paintBoard leaves undrawn.
    explicit ClientArea(CHolvaneDlg* dialog) : QWidget(dialog), m_dialog(dialog) {
        setMouseTracking(true);
        setAutoFillBackground(true);
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        QPainter painter(this);
        // Passes the damaged region, so only the rectangles that need it are redrawn.
        m_dialog->paintBoard(painter, event->region());
    }
    void mouseMoveEvent(QMouseEvent* event) override {
        const QPoint p = event->position().toPoint();
        // While panning, moves are pan deltas, not hover. m_panFrom advances each time, so a move
        // from (100,50) to (104,47) pans by (4,-3).
        if (m_panning) {
            // Dragging with the middle or right button moves the drawing with the pointer.
            m_dialog->m_session->pan(p.x() - m_panFrom.x(), p.y() - m_panFrom.y());
            m_panFrom = p;
            return;
        }
        m_dialog->m_session->pointerMoved(p.x(), p.y());
    }
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton) {
            m_dialog->m_session->leftButtonDown();
        } else if (event->button() == Qt::MiddleButton || event->button() == Qt::RightButton) {
            m_panning = true;
            m_panFrom = event->position().toPoint();
        }
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::MiddleButton || event->button() == Qt::RightButton)
            m_panning = false;
    }
    void wheelEvent(QWheelEvent* event) override {
        // One notch of the wheel zooms by a quarter, about the pointer.
        const double notches = event->angleDelta().y() / 120.0;
        const QPoint p = event->position().toPoint();
        if (notches != 0.0)
            m_dialog->m_session->zoomAt(p.x(), p.y(), std::pow(1.25, notches));
        // Accepted so the wheel does not also reach the parent.
        event->accept();
    }
    void resizeEvent(QResizeEvent*) override {
        // layoutControls reads the status bar, which OnInitDialog creates after the constructor's
        // first resize; resizes before the window is shown skip it.
        if (m_dialog->isVisible())
            m_dialog->layoutControls();
    }

private:
    CHolvaneDlg* m_dialog;
    bool m_panning = false;
    QPoint m_panFrom;
};

// The operator's questions, asked with this window as their parent.
class CHolvaneDlg::WindowPrompts : public SessionPrompts {
public:
    // Every question passes the dialog as its parent, so the boxes open over this window.
    explicit WindowPrompts(CHolvaneDlg* dialog) : m_dialog(dialog) {}
    void message(const std::string& text) override { prompts()->message(m_dialog, text); }
    void error(const std::string& text) override { prompts()->error(m_dialog, text); }
    bool askYesNo(const std::string& caption, const std::string& text) override {
        return prompts()->askYesNo(m_dialog, caption, text);
    }
    std::optional<std::string> chooseDrillFile() override {
        return prompts()->chooseDrillFile(m_dialog);
    }
    std::optional<std::string> chooseProgramFile() override {
        return prompts()->chooseProgramFile(m_dialog);
    }

private:
    // Read through the dialog on each call, so it uses m_services.prompts as it stands at that
    // moment.
    Prompts* prompts() const { return m_dialog->m_services.prompts; }
    CHolvaneDlg* m_dialog;
};

CHolvaneDlg::CHolvaneDlg(DialogServices services, QWidget* parent)
    : QDialog(parent),
      m_services(std::move(services)),
      m_prompts(std::make_unique<WindowPrompts>(this)) {
    // The session is made before the menu and controls, so their handlers and OnInitDialog can
    // always reach m_session.
    SessionServices sessionServices;
    sessionServices.prompts = m_prompts.get();
    sessionServices.configPath = m_services.configPath;
    sessionServices.controllerFactory = m_services.controllerFactory;
    if (!m_services.statusTimer)
        sessionServices.controllerOptions.poll = std::chrono::milliseconds(0);
    // The controller's worker wakes the window through its event loop: nothing here ever
    // waits for the controller.
    sessionServices.controllerWake = [this] {
        // The queued call runs controllerEvents on the window's thread, not the worker's. The
        // worker only posts the call and goes on.
        QMetaObject::invokeMethod(
            this, [this] { m_session->controllerEvents(); }, Qt::QueuedConnection);
    };
    // Reading a file and building a program run on the session's own thread, which wakes the
    // window in the same way.
    if (m_services.backgroundWork) {
        // With no backgroundWork service, no workWake is handed to the session.
        sessionServices.workWake = [this] {
            QMetaObject::invokeMethod(
                this, [this] { m_session->workEvents(); }, Qt::QueuedConnection);
        };
    }
    // The session keeps this window as its observer and calls it back for logs, repaints, job,
    // controller and work changes.
    SessionObserver& observer = *this;
    m_session = std::make_unique<Session>(std::move(sessionServices), observer);

    setWindowTitle(kAppName);
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
    setSizeGripEnabled(false);
    // Dropping a single local file opens it (dragEnterEvent and dropEvent).
    setAcceptDrops(true);
    setFont(DialogFont());

    // No margins or spacing: the menu bar sits on top and ClientArea fills the rest. Controls
    // inside it are placed by absolute geometry, not by layouts.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    createMenu();
    layout->setMenuBar(m_menuBar);
    m_client = new ClientArea(this);
    layout->addWidget(m_client);
    createControls();
    const DialogUnits du(font());
    // Initial size: the template in pixels for the 8-point font, plus the menu bar's height,
    // capped to the primary screen's free area.
    QSize initial(du.x(kTemplateWidth), du.y(kTemplateHeight) + m_menuBar->sizeHint().height());
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        initial = initial.boundedTo(screen->availableGeometry().size());
    resize(initial);
    // Sized at once so the client has its size before any layout pass; layoutControls reads it.
    m_client->resize(initial.width(), initial.height() - m_menuBar->sizeHint().height());

    // Runs last: it needs the menu, the controls and the client area.
    OnInitDialog();
}

CHolvaneDlg::~CHolvaneDlg() {
    // The session's controller thread ends before the window it wakes.
    m_session.reset();
}

void CHolvaneDlg::createMenu() {
    m_menuBar = new QMenuBar(this);
    // Shortcuts work whether or not a menu is open.
    auto shortcut = [this](QAction* action, const QKeySequence& keys) {
        action->setShortcut(keys);
        action->setShortcutContext(Qt::WindowShortcut);
        addAction(action);
    };
    QMenu* file = m_menuBar->addMenu(QStringLiteral("&File"));
    shortcut(file->addAction(QStringLiteral("&Open"), this, &CHolvaneDlg::OnFileOpen),
             QKeySequence(Qt::CTRL | Qt::Key_O));
    m_recentMenu = file->addMenu(QStringLiteral("Open &Recent"));
    shortcut(file->addAction(QStringLiteral("Re&load"), this, [this] { m_session->reload(); }),
             QKeySequence(Qt::CTRL | Qt::Key_R));
    file->addAction(QStringLiteral("&Save G-code As..."), this, [this] {
        // The boxes are read first; an unparsable box is reported and nothing is saved.
        if (DoDataExchange(true))
            m_session->saveProgramAs();
    });
    // EnableControls enables this only while a job is loaded.
    m_numberFormatAction = file->addAction(QStringLiteral("&Number format..."), this, [this] {
        NumberFormatDialog chooser(this);
        chooser.setFormat(m_session->numberFormat());
        if (chooser.exec() == QDialog::Accepted)
            m_session->setNumberFormat(chooser.format());
    });
    file->addSeparator();
    file->addAction(QStringLiteral("P&references..."), this, &CHolvaneDlg::OnPreferences);
    file->addSeparator();
    file->addAction(QStringLiteral("E&xit"), this, &CHolvaneDlg::OnExit);
    QMenu* view = m_menuBar->addMenu(QStringLiteral("&View"));
    shortcut(view->addAction(QStringLiteral("&Fit"), this, [this] { m_session->fit(); }),
             QKeySequence(Qt::Key_F));
    QMenu* help = m_menuBar->addMenu(QStringLiteral("&Help"));
    help->addAction(QStringLiteral("&About"), this, &CHolvaneDlg::OnAbout);
}

void CHolvaneDlg::showRecentFiles() {
    // Rebuilt from nothing each time; each action captures its own copy of the path.
    m_recentMenu->clear();
    for (const std::string& path : m_session->recentFiles()) {
        m_recentMenu->addAction(QString::fromStdString(path), this,
                                [this, path] { m_session->openDrillFile(path); });
    }
    // An empty list leaves the submenu disabled.
    m_recentMenu->setEnabled(!m_session->recentFiles().empty());
}

void CHolvaneDlg::OnAbout() {
    m_services.prompts->message(
        this, std::string(kAppName) + " " + HOLVANE_VERSION +
                  "\n\nDrills and routes printed circuit boards from NC drill files.\n\n"
                  "Built with Qt " QT_VERSION_STR
                  " (GNU LGPL version 3; its source and the means to relink come with the "
                  "Qt your system or this package provides) and pugixml (MIT licence).");
}

void CHolvaneDlg::showTools() {
    // Clearing and filling the list would emit itemChanged, which calls setToolIncluded; blocking
    // signals keeps the rebuild from changing which tools the session includes.
    const QSignalBlocker quiet(m_toolList);
    m_toolList->clear();
    const NCJob* job = m_session->job();
    // With no job the list stays empty.
    if (!job)
        return;
    // Hits and routed points per tool number, in the order tools are listed.
    std::map<int, std::pair<int, int>> counts;
    std::map<int, double> diameters;
    // Records without a tool are skipped. A route record counts as a routed point, any other
    // record as a hit. std::map orders rows by tool number: T1 with 3 holes and T2 with one
    // 5-point route give rows T1 3/0 and T2 0/5.
    for (const NCCoord* record : job->coords()) {
        if (!record->tool)
            continue;
        auto& count = counts[record->tool->number];
        (AsRoute(record) ? count.second : count.first) += 1;
        // emplace keeps the first diameter seen for each tool number.
        diameters.emplace(record->tool->number, record->tool->diameter);
    }
    const bool metric = m_boxesMetric;
    for (const auto& [number, count] : counts) {
        auto* item = new QTreeWidgetItem(m_toolList);
        item->setText(0, QStringLiteral("T%1").arg(number));
        item->setText(
            1, QString::fromStdString(FormatValue(diameters[number], metric, job->fileMetric) +
                                      " " + LengthUnit(metric)));
        item->setText(2, QString::number(count.first));
        item->setText(3, QString::number(count.second));
        // The tool number rides in column 0's UserRole for the itemChanged and currentItemChanged
        // handlers.
        item->setData(0, Qt::UserRole, number);
        // A tool the session excludes shows unticked.
        item->setCheckState(0,
                            m_session->excludedTools().count(number) ? Qt::Unchecked : Qt::Checked);
        const Rgb colour = ToolColour(number);
        item->setForeground(0, QColor(colour.red, colour.green, colour.blue));
        for (int column = 1; column < 4; ++column)
            item->setTextAlignment(column, Qt::AlignRight | Qt::AlignVCenter);
    }
    // Columns as wide as their text, so that all four fit the list without scrolling.
    for (int column = 0; column < 4; ++column)
        m_toolList->resizeColumnToContents(column);
}

void CHolvaneDlg::createControls() {
    const DialogUnits du(font());
    QWidget* parent = m_client;
    // Geometry is given in dialog units. Id 0 leaves the widget out of m_controls; any other id
    // registers it, so control(id) can find it.
    auto place = [&](QWidget* widget, int id, int x, int y, int w, int h) {
        widget->setGeometry(du.rect(x, y, w, h));
        if (id)
            m_controls[id] = widget;
        return widget;
    };
    auto edit = [&](int id, int x, int y) {
        auto* box = new QLineEdit(parent);
        place(box, id, x, y, 40, 14);
        return box;
    };
    auto check = [&](int id, const char* caption, int x, int y, int w, int h) {
        auto* box = new QCheckBox(QString::fromUtf8(caption), parent);
        place(box, id, x, y, w, h);
        return box;
    };
    auto button = [&](int id, const char* caption, int x, int y, int w) {
        auto* push = new QPushButton(QString::fromUtf8(caption), parent);
        // No button is a default button: Return must never press one (Goto moves a machine).
        push->setAutoDefault(false);
        push->setDefault(false);
        place(push, id, x, y, w, 14);
        return push;
    };
    auto label = [&](int id, const char* caption, int x, int y, int w, int h) {
        auto* text = new QLabel(QString::fromUtf8(caption), parent);
        place(text, id, x, y, w, h);
        return text;
    };

    // The group box goes first so that the controls drawn inside it stay on top. Its title
    // names the controller in use.
    m_controllerGroup = new QGroupBox(QStringLiteral("LinuxCNC"), parent);
    place(m_controllerGroup, 0, 292, 7, 66, 52);

    // The controls in tab order. Every number box has its units beside it.
    m_clearance = edit(IDC_CLEARANCE, 59, 7);
    m_drillDepth = edit(IDC_DRILL_DEPTH, 59, 23);
    m_routeStepping = check(IDC_ROUTE_STEPPING, "Route Step", 7, 41, 52, 10);
    m_routeStep = edit(IDC_ROUTE_STEP, 59, 39);
    m_plungeSpeed = edit(IDC_PLUNGE_SPEED, 167, 7);
    m_routeSpeed = edit(IDC_ROUTE_SPEED, 167, 23);
    // Made with no caption, then FitCheckBoxCaption wraps the caption into the 45 x 15 unit box.
    // It needs the geometry place has just set.
    m_cannedDrill = check(IDC_CANNED_DRILL, "", 119, 39, 45, 15);
    FitCheckBoxCaption(m_cannedDrill, QStringLiteral("Canned Drill Cycle"));
    m_cannedCode = edit(IDC_CANNED_CODE, 167, 39);
    m_drill = check(IDC_DRILL, "Drill", 244, 7, 27, 10);
    m_route = check(IDC_ROUTE, "Route", 244, 18, 35, 10);
    // Both radio buttons share a parent, so Qt's auto-exclusive grouping keeps exactly one
    // checked.
    m_mm = new QRadioButton(QStringLiteral("mm"), parent);
    place(m_mm, IDC_MM, 244, 34, 27, 10);
    m_inch = new QRadioButton(QStringLiteral("in"), parent);
    place(m_inch, IDC_INCH, 244, 45, 21, 10);
    m_flip = button(IDC_FLIP, "Flip", 7, 62, 35);
    button(IDC_ROTATE, "Rotate", 45, 62, 35);
    button(IDC_LOCATE, "Locate", 83, 62, 35);
    button(IDC_DELETE, "Delete", 121, 62, 35);
    button(IDC_GOTO, "Goto", 159, 62, 35);
    button(IDC_GENERATE, "Generate G-Code", 287, 62, 71);
    // Buttons start at x 7 and are spaced 38 units apart. After four, machineX is 159, so the
    // status label starts at 161 and is 358 - 159 - 2 = 197 units wide.
    const std::pair<int, const char*> machineButtons[] = {
        {IDC_PAUSE, "Pause"}, {IDC_RESUME, "Resume"}, {IDC_STOP, "Stop"}, {IDC_UNLOCK, "Unlock"}};
    int machineX = 7;
    for (const auto& [id, caption] : machineButtons) {
        m_machineRow.push_back(button(id, caption, machineX, 79, 35));
        machineX += 38;
    }
    m_machineStatus = label(IDC_MACHINE_STATUS, "", machineX + 2, 82, 358 - machineX - 2, 8);
    m_machineRow.push_back(m_machineStatus);
    // Hidden until OnInitDialog learns the controller streams. commandsBottom and the minimum size
    // depend on whether this row is visible.
    for (QWidget* widget : m_machineRow)
        widget->hide();
    m_log = new QPlainTextEdit(parent);
    m_log->setReadOnly(true);
    // Long lines scroll instead of wrapping; appendLog moves the view back to the left edge.
    m_log->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_log->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_log->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    place(m_log, IDC_LOG, 7, 275, 351, 63);
    m_toolList = new QTreeWidget(parent);
    m_toolList->setColumnCount(4);
    m_toolList->setHeaderLabels({QStringLiteral("Tool"), QStringLiteral("Diameter"),
                                 QStringLiteral("Hits"), QStringLiteral("Routes")});
    m_toolList->setRootIsDecorated(false);
    m_toolList->setToolTip(QStringLiteral(
        "The drill file's tools: diameter in the program's units, hits and routed points. "
        "Click a tool to show its holes; untick it to leave it out of the program."));
    // Fires when a tool's tick is toggled and passes the tool number with its new state to the
    // session.
    connect(m_toolList, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item, int) {
        m_session->setToolIncluded(item->data(0, Qt::UserRole).toInt(),
                                   item->checkState(0) == Qt::Checked);
    });
    // item is null when nothing is current, as after clearing the list; the session then gets -1.
    connect(m_toolList, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* item, QTreeWidgetItem*) {
                m_session->highlightTool(item ? item->data(0, Qt::UserRole).toInt() : -1);
            });
    label(0, "Clearance", 9, 9, 33, 8)->setBuddy(m_clearance);
    label(0, "Drill Depth", 9, 25, 34, 8)->setBuddy(m_drillDepth);
    label(0, "Plunge Speed", 119, 9, 44, 8)->setBuddy(m_plungeSpeed);
    label(0, "Route Speed", 119, 25, 42, 8)->setBuddy(m_routeSpeed);
    // Three length labels (clearance, depth, step) and two feed labels; showUnits retexts them
    // when the units change.
    for (const int y : {9, 25, 41})
        m_lengthUnits.push_back(label(0, "mm", 101, y, 14, 8));
    for (const int y : {9, 25})
        m_feedUnits.push_back(label(0, "mm/min", 209, y, 30, 8));
    m_lamp = new LampWidget(parent);
    place(m_lamp, IDC_LAMP, 324, 16, 11, 9);
    label(0, "Online", 298, 16, 21, 8);
    label(0, "X", 298, 26, 8, 8);
    // showControllerState replaces these readouts with the controller's values.
    label(IDC_X_READOUT, "000.000 mm", 308, 26, 46, 8);
    label(0, "Y", 298, 36, 8, 8);
    label(IDC_Y_READOUT, "000.000 mm", 308, 36, 46, 8);
    label(0, "Z", 298, 46, 8, 8);
    label(IDC_Z_READOUT, "000.000 mm", 308, 46, 46, 8);

    // What each control does, and its units.
    const std::pair<int, const char*> tips[] = {
        {IDC_CLEARANCE,
         "Height of every move between holes, above the top of the board (Z = 0), in the "
         "units beside the box; must be above 0"},
        {IDC_DRILL_DEPTH,
         "Z at the bottom of a drilled hole or a routed cut, in the units beside the box; "
         "negative is into the board"},
        {IDC_ROUTE_STEPPING, "Cut routed paths in passes, Route Step deeper each pass"},
        {IDC_ROUTE_STEP, "How much deeper each pass of a routed path cuts (units beside the box)"},
        {IDC_PLUNGE_SPEED, "Feed of drilling and plunging moves, in the units beside the box"},
        {IDC_ROUTE_SPEED, "Feed of routed cuts, in the units beside the box"},
        {IDC_CANNED_DRILL, "Drill each hole with a canned cycle instead of single moves"},
        {IDC_CANNED_CODE,
         "The drilling cycle: G81, G82 P<dwell seconds>, G83 Q<peck> or G73 Q<peck> (peck in "
         "the program's units)"},
        {IDC_DRILL, "Show the holes and put them in the program"},
        {IDC_ROUTE, "Show the routed paths and put them in the program"},
        {IDC_MM, "The program in millimetres: the boxes above are converted"},
        {IDC_INCH, "The program in inches: the boxes above are converted"},
        {IDC_FLIP, "Mirror the board left to right (clears the located pads)"},
        {IDC_ROTATE, "Turn the board a quarter turn counter-clockwise (clears the located pads)"},
        {IDC_LOCATE,
         "Register the selected pad at the machine's position: jog the tool over the pad first"},
        {IDC_DELETE, "Remove the selected pad's located position"},
        {IDC_GOTO,
         "Move the machine over the selected pad, lifting the tool to Clearance first when it "
         "is lower"},
        {IDC_GENERATE, "Write the program to a new file and hand it to the controller"},
        {IDC_PAUSE, "Hold the machine where it is (feed hold); Resume goes on"},
        {IDC_RESUME, "Go on after Pause, or after a tool change once the tool is in"},
        {IDC_STOP,
         "Stop the program: hold, and once the machine stands still, reset it (the position "
         "is kept)"},
        {IDC_UNLOCK, "Leave the alarm state ($X): only when the machine is known to be safe"},
        {IDC_MACHINE_STATUS, "The machine's state and the program's progress"},
        {IDC_LOG, "What the tool did, and why it refused"},
        {IDC_LAMP, "Green while the controller answers"},
        {IDC_X_READOUT, "The machine's work position, in the program's units"},
        {IDC_Y_READOUT, "The machine's work position, in the program's units"},
        {IDC_Z_READOUT, "The machine's work position, in the program's units"},
    };
    // Each id in tips was registered by place above; control returns null for an id that was not.
    for (const auto& [id, tip] : tips)
        control(id)->setToolTip(QString::fromUtf8(tip));
    m_client->setToolTip(QString());

    // clicked fires only for the operator's clicks. DoDataExchange's setChecked calls
    // EnableControls itself. Drill and Route use toggled, so programmatic changes repaint too.
    connect(m_routeStepping, &QCheckBox::clicked, this, &CHolvaneDlg::EnableControls);
    connect(m_cannedDrill, &QCheckBox::clicked, this, &CHolvaneDlg::EnableControls);
    connect(m_drill, &QCheckBox::toggled, this, &CHolvaneDlg::repaintDrawArea);
    connect(m_route, &QCheckBox::toggled, this, &CHolvaneDlg::repaintDrawArea);
    connect(m_flip, &QPushButton::clicked, this, &CHolvaneDlg::OnFlip);
    // One connection covers both buttons: toggled passes true when mm is chosen and false when in
    // is chosen.
    connect(m_mm, &QRadioButton::toggled, this, &CHolvaneDlg::unitsSelected);
    auto onClick = [this](int id, void (CHolvaneDlg::*handler)()) {
        // The cast relies on the id having been registered with a QPushButton.
        connect(static_cast<QPushButton*>(control(id)), &QPushButton::clicked, this, handler);
    };
    onClick(IDC_ROTATE, &CHolvaneDlg::OnRotate);
    onClick(IDC_LOCATE, &CHolvaneDlg::OnLocate);
    onClick(IDC_DELETE, &CHolvaneDlg::OnDelete);
    onClick(IDC_GOTO, &CHolvaneDlg::OnGoto);
    onClick(IDC_GENERATE, &CHolvaneDlg::OnGenerate);
    const std::pair<int, StreamCommand> commands[] = {{IDC_PAUSE, StreamCommand::Pause},
                                                      {IDC_RESUME, StreamCommand::Resume},
                                                      {IDC_STOP, StreamCommand::Stop},
                                                      {IDC_UNLOCK, StreamCommand::Unlock}};
    for (const auto& [id, command] : commands) {
        // Each lambda holds its own copy of the command.
        connect(static_cast<QPushButton*>(control(id)), &QPushButton::clicked, this,
                [this, command = command] { m_session->machineCommand(command); });
    }
}

QWidget* CHolvaneDlg::control(int id) const {
    const auto it = m_controls.find(id);
    // Unknown ids give null.
    return it == m_controls.end() ? nullptr : it->second;
}

QWidget* CHolvaneDlg::clientArea() const {
    return m_client;
}

QString CHolvaneDlg::logText() const {
    return m_log->toPlainText();
}

QString CHolvaneDlg::controllerTitle() const {
    return m_controllerGroup->title();
}

void CHolvaneDlg::log(std::string_view line) {
    appendLog(line);
}

void CHolvaneDlg::repaint(const ScreenRect& r) {
    // ScreenRect's right and bottom are exclusive, so the width is right - left; paintBoard
    // converts Qt's inclusive edges the same way.
    m_client->update(QRect(r.left, r.top, r.right - r.left, r.bottom - r.top));
}

void CHolvaneDlg::showStatus(const std::string& text) {
    // An empty text clears the status bar's message.
    if (text.empty()) {
        m_statusBar->clearMessage();
    } else {
        m_statusBar->showMessage(QString::fromStdString(text));
    }
}

void CHolvaneDlg::jobChanged() {
    EnableControls();
    showTools();
    showRecentFiles();
    const std::string& path = m_session->drillFilePath();
    // Takes the name after the last slash or backslash: "boards/main.drl" gives "main.drl". With
    // no separator, npos + 1 wraps to 0 and the whole path is used.
    const std::string name = path.substr(path.find_last_of("/\\") + 1);
    setWindowTitle(QString::fromStdString(name) + QStringLiteral(" - ") + kAppName);
}

void CHolvaneDlg::controllerChanged() {
    showControllerState();
}

void CHolvaneDlg::OnInitDialog() {
    // Fills the boxes from the config before the session starts.
    DoDataExchange(false);
    setWindowIcon(ApplicationIcon());
    // A child of the client, placed along its bottom by layoutControls.
    m_statusBar = new QStatusBar(m_client);
    m_statusBar->setSizeGripEnabled(true);
    // Work that lasts shows what it does, a bar that says it goes on, and Cancel.
    m_workText = new QLabel(m_statusBar);
    m_workBar = new QProgressBar(m_statusBar);
    // A 0..0 range makes QProgressBar show a busy indicator instead of a percentage.
    m_workBar->setRange(0, 0);
    m_workBar->setMaximumWidth(DialogUnits(font()).x(80));
    m_workCancel = new QPushButton(QStringLiteral("Cancel"), m_statusBar);
    m_workCancel->setAutoDefault(false);
    m_workCancel->setToolTip(QStringLiteral("Stop waiting: what the work makes is not used"));
    // The button stays disabled until workChanged shows the widgets again.
    connect(m_workCancel, &QPushButton::clicked, this, [this] {
        m_session->cancelWork();
        m_workText->setText(QStringLiteral("Cancelling..."));
        m_workCancel->setEnabled(false);
    });
    for (QWidget* widget : workWidgets()) {
        m_statusBar->addPermanentWidget(widget);
        widget->hide();
    }
    m_statusBar->show();
    layoutControls();
    m_session->start();
    m_controllerGroup->setTitle(QString::fromStdString(m_session->controllerTitle()));
    // Shown rows change commandsBottom, so the layout runs again.
    if (m_session->controllerStreams()) {
        for (QWidget* widget : m_machineRow)
            widget->show();
        layoutControls();
    }
    showRecentFiles();
    // Read again after start, so the boxes show the config as start left it.
    DoDataExchange(false);
    // Both Drill and Route are ticked at start, whatever DoDataExchange set.
    m_drill->setChecked(true);
    m_route->setChecked(true);
    EnableControls();
}

std::array<QWidget*, 3> CHolvaneDlg::workWidgets() const {
    return {m_workText, m_workBar, m_workCancel};
}

void CHolvaneDlg::workChanged() {
    const bool busy = m_session->busy();
    // Work that has ended hides its widgets at once.
    if (!busy) {
        for (QWidget* widget : workWidgets())
            widget->hide();
        return;
    }
    // Work over in a moment shows nothing.
    auto show = [this] {
        // Checked again when the delay ends, so work that finishes within progressDelay never
        // shows anything.
        if (!m_session->busy())
            return;
        std::string what = m_session->busyText();
        if (!what.empty())
            what[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(what[0])));
        m_workText->setText(QString::fromStdString(what + "..."));
        m_workCancel->setEnabled(true);
        for (QWidget* widget : workWidgets())
            widget->show();
    };
    // A zero or negative delay shows the widgets at once.
    if (m_services.progressDelay.count() <= 0) {
        show();
    } else {
        QTimer::singleShot(m_services.progressDelay, this, show);
    }
}

void CHolvaneDlg::appendLog(std::string_view line) {
    // The cursor moves to the end before appending and again after, so ensureCursorVisible scrolls
    // to the new last line.
    m_log->moveCursor(QTextCursor::End);
    m_log->appendPlainText(ToQt(line));
    m_log->moveCursor(QTextCursor::End);
    m_log->ensureCursorVisible();
    // Keeps the view at the left edge after a long line.
    m_log->horizontalScrollBar()->setValue(m_log->horizontalScrollBar()->minimum());
}

// true reads the boxes into the session's config and checks them; false writes the config into the
// boxes.
bool CHolvaneDlg::DoDataExchange(bool saveAndValidate) {
    struct NumberBox {
        QLineEdit* box;
        double* value;
    };
    AppConfig& config = m_session->config();
    const NumberBox numbers[] = {{m_clearance, &config.clearance},
                                 {m_drillDepth, &config.drillDepth},
                                 {m_routeStep, &config.routeStep},
                                 {m_plungeSpeed, &config.plungeSpeed},
                                 {m_routeSpeed, &config.routeSpeed}};
    if (saveAndValidate) {
        // Boxes are read in order. The first one that does not parse is reported, focused and
        // selected, and false is returned; the boxes before it have already been written to the
        // config.
        for (const NumberBox& number : numbers) {
            const std::string text = number.box->text().toStdString();
            double value = 0.0;
            if (!ParseNumberBox(text, value)) {
                m_services.prompts->message(this, kEnterANumber);
                number.box->setFocus();
                number.box->selectAll();
                return false;
            }
            // A box still showing a converted value holds its exact value.
            const auto shown = m_shownValues.find(number.box);
            // An untouched box gives its exact value in the current units. A 2 mm clearance shown
            // in inches as 0.0787 is stored as 2 / 25.4 = 0.07874..., not 0.0787.
            if (shown != m_shownValues.end() && shown->second.text == number.box->text())
                value = shown->second.in(m_boxesMetric);
            *number.value = value;
        }
        config.cannedCode = m_cannedCode->text().toStdString();
        config.cannedDrill = m_cannedDrill->isChecked();
        config.metric = m_mm->isChecked();
        config.routeStepping = m_routeStepping->isChecked();
        // The session's drill and route flags follow the ticks.
        m_session->route = m_route->isChecked();
        m_session->drill = m_drill->isChecked();
        return true;
    }
    // The buttons' units are set first, so that setting them converts nothing.
    m_boxesMetric = config.metric;
    m_shownValues.clear();
    // A box shows its value with the decimals a program writes; the exact value stays behind
    // it until the operator types another.
    for (const NumberBox& number : numbers) {
        const QString text = BoxText(*number.value, config.metric);
        number.box->setText(text);
        // Each box remembers its text, its exact value and the units that value is in.
        m_shownValues[number.box] = {text, *number.value, config.metric};
    }
    m_cannedCode->setText(QString::fromStdString(config.cannedCode));
    m_cannedDrill->setChecked(config.cannedDrill);
    m_mm->setChecked(config.metric);
    m_inch->setChecked(!config.metric);
    m_routeStepping->setChecked(config.routeStepping);
    m_route->setChecked(m_session->route);
    m_drill->setChecked(m_session->drill);
    EnableControls();
    showUnits();
    return true;
}

void CHolvaneDlg::EnableControls() {
    const bool loaded = m_session->job() != nullptr;
    // Locate, Goto, Flip, Rotate and Number format need a loaded job.
    for (const int id : {IDC_LOCATE, IDC_GOTO, IDC_FLIP, IDC_ROTATE})
        control(id)->setEnabled(loaded);
    m_numberFormatAction->setEnabled(loaded);
    // The step box follows its tick, and the cycle box follows Canned Drill.
    m_routeStep->setEnabled(m_routeStepping->isChecked());
    m_cannedCode->setEnabled(m_cannedDrill->isChecked());
}

void CHolvaneDlg::unitsSelected(bool metric) {
    // toggled for a state the boxes already have does nothing, as when DoDataExchange sets the
    // buttons.
    if (metric == m_boxesMetric)
        return;
    // The lengths and feeds keep their physical size: 10 mm becomes 0.3937 in.
    const double factor = metric ? kMillimetresPerInch : 1.0 / kMillimetresPerInch;
    for (QLineEdit* box : {m_clearance, m_drillDepth, m_routeStep, m_plungeSpeed, m_routeSpeed}) {
        // An untouched box converts from its exact value; a number the operator typed is taken as
        // being in the old units.
        ShownValue value;
        const auto shown = m_shownValues.find(box);
        if (shown != m_shownValues.end() && shown->second.text == box->text()) {
            value = shown->second;
        } else if (ParseNumberBox(box->text().toStdString(), value.typed)) {
            value.typedMetric = m_boxesMetric;
        } else {
            continue;  // not a number: left for the operator to mend
        }
        value.text = BoxText(value.in(metric), metric);
        box->setText(value.text);
        m_shownValues[box] = value;
    }
    // A peck depth is a length too.
    if (const auto cycle = ParseCannedCycle(m_cannedCode->text().toStdString());
        cycle && cycle->extra.rfind(" Q", 0) == 0) {
        // Only a cycle whose extra text begins with " Q" has a peck converted. With code G83 and
        // extra " Q0.5", going to inches gives "G83 Q0.0197".
        double peck = 0.0;
        if (ParseNumberBox(cycle->extra.substr(2), peck))
            m_cannedCode->setText(QString::fromStdString(cycle->code + " Q") +
                                  BoxText(peck * factor, metric));
    }
    // Updated only after the conversions, which read the old units. Then the session, the unit
    // labels and the tool list's diameters follow.
    m_boxesMetric = metric;
    m_session->setProgramUnits(metric);
    showUnits();
    showTools();
}

double CHolvaneDlg::ShownValue::in(bool metric) const {
    // Same units give the typed value itself. Typed 2 in mm, asked for inches, gives 2 / 25.4.
    if (metric == typedMetric)
        return typed;
    return metric ? typed * kMillimetresPerInch : typed / kMillimetresPerInch;
}

void CHolvaneDlg::showUnits() {
    for (QLabel* label : m_lengthUnits)
        label->setText(QString::fromUtf8(LengthUnit(m_boxesMetric)));
    for (QLabel* label : m_feedUnits)
        label->setText(QString::fromUtf8(FeedUnit(m_boxesMetric)));
    showControllerState();
}

int CHolvaneDlg::commandsBottom() const {
    // isVisibleTo works before the window is shown. QRect's bottom is inclusive, hence + 1.
    const QWidget* lowest = m_machineRow.front()->isVisibleTo(this) ? m_machineRow.front() : m_flip;
    return lowest->geometry().bottom() + 1;
}

void CHolvaneDlg::layoutControls() {
    const int width = m_client->width();
    const int height = m_client->height();
    const int statusHeight = m_statusBar->sizeHint().height();
    const int logHeight = m_log->height();
    const int flipBottom = commandsBottom();
    // LayoutControls gives the log's strip and the drawing's area; the log keeps its own height.
    const WindowLayout layout = LayoutControls(width, height, statusHeight, logHeight, flipBottom);
    m_statusBar->setGeometry(0, height - statusHeight, width, statusHeight);
    // The tool list takes the right of the log's strip.
    const int listWidth = std::min(kToolListWidth, (layout.log.right - layout.log.left) / 2);
    m_log->setGeometry(layout.log.left, layout.log.top,
                       layout.log.right - layout.log.left - listWidth - 4, logHeight);
    m_toolList->setGeometry(layout.log.right - listWidth, layout.log.top, listWidth, logHeight);
    // The session learns the new draw area before the whole client is repainted.
    m_session->setDrawArea(layout.drawArea);
    m_client->update();
}

void CHolvaneDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Computed once, at the first show, after OnInitDialog has decided whether the machine row is
    // visible.
    if (!m_minimumSizeSet) {
        // Small enough for a 1366 x 768 screen at twice the scale: every control, and a strip
        // of the drawing between them and the log.
        const DialogUnits du(font());
        const int flipBottom = commandsBottom();
        // Commands, a gap of 8, at least 40 pixels of drawing, a gap of 4, the log, a gap of 4 and
        // the status bar; the menu bar is added below.
        const int clientHeight = flipBottom + 8 + kMinimumDrawHeight + 4 + m_log->height() + 4 +
                                 m_statusBar->sizeHint().height();
        setMinimumSize(du.x(kTemplateWidth), clientHeight + m_menuBar->sizeHint().height());
        m_minimumSizeSet = true;
    }
    layoutControls();
}

void CHolvaneDlg::paintBoard(QPainter& painter, const QRegion& region) {
    std::vector<ScreenRect> rects;
    // Qt's right() and bottom() are inclusive, so one is added to make ScreenRect's exclusive
    // edges.
    for (const QRect& r : region)
        rects.push_back({r.left(), r.top(), r.right() + 1, r.bottom() + 1});
    const RepaintRegion repaint(std::move(rects));
    // The scene is built from the ticks and the session's state on every paint.
    BoardScene scene;
    scene.drill = m_drill->isChecked();
    scene.route = m_route->isChecked();
    for (const LocatedPoint& point : m_session->registration().locatedPoints())
        scene.located.push_back(point.coord);
    scene.residualMarks = m_session->residualMarks();
    scene.highlightedTool = m_session->highlightedTool();
    scene.excludedTools = m_session->excludedTools();
    // Nothing of the drawing reaches the controls around it, however far it is zoomed.
    const ScreenRect& area = m_session->view().drawArea;
    painter.setClipRect(QRect(area.left, area.top, area.right - area.left, area.bottom - area.top));
    QtPaintSurface surface(painter);
    PaintBoard(surface, m_session->view(), m_session->job(), scene, repaint);
}

void CHolvaneDlg::repaintDrawArea() {
    repaint(m_session->view().drawArea);
}

void CHolvaneDlg::OnFileOpen() {
    m_session->chooseAndOpen();
}

void CHolvaneDlg::openDrillFile(const std::string& path) {
    m_session->openDrillFile(path);
}

void CHolvaneDlg::OnPreferences() {
    AppConfig& config = m_session->config();
    // The setup dialog edits a copy, with the units the boxes show.
    CDrillSetupDlg setup(this, m_boxesMetric);
    setup.setValues({config, m_session->fitSettings()});
    setup.refusal = [this](const std::string& why) { m_services.prompts->message(this, why); };
    if (setup.exec() != QDialog::Accepted)
        return;
    // The dialog changes only what it shows; nothing else changes while it is open.
    const SetupValues& taken = setup.values();
    // On OK the whole config is replaced by the dialog's copy, and the fit settings are handed to
    // the session.
    config = taken.settings;
    m_session->setFitSettings(taken.fit);
}

void CHolvaneDlg::OnExit() {
    // Queued, so OnOK runs from the event loop after the menu's handler has returned.
    QMetaObject::invokeMethod(this, &CHolvaneDlg::OnOK, Qt::QueuedConnection);
}

bool CHolvaneDlg::saveSettingsOrAsk() {
    const SaveNotice notice = m_session->saveSettings();
    // Saved: any notice is shown and closing goes on. Not saved: the operator's yes closes anyway,
    // no keeps the window.
    if (notice.saved) {
        if (!notice.text.empty())
            m_services.prompts->message(this, notice.text);
        return true;
    }
    // Closing would lose what the operator typed: they choose.
    return m_services.prompts->askYesNo(this, "Settings not saved",
                                        notice.text + "\n\nClose the window all the same?");
}

void CHolvaneDlg::OnOK() {
    // Closing needs every box to parse and the settings to save, or the operator's consent to lose
    // them.
    if (!DoDataExchange(true) || !saveSettingsOrAsk())
        return;
    m_session->closing();
    QDialog::done(QDialog::Accepted);
}

void CHolvaneDlg::OnCancel() {
    // Unlike OnOK, a box that does not parse does not stop closing; nothing is saved then. Only a
    // failed save that the operator declines keeps the window open.
    if (DoDataExchange(true) && !saveSettingsOrAsk())
        return;
    m_session->closing();
    QDialog::done(QDialog::Rejected);
}

void CHolvaneDlg::accept() {
    // QDialog's own accept and reject go through the same checks.
    OnOK();
}

void CHolvaneDlg::reject() {
    OnCancel();
}

void CHolvaneDlg::closeEvent(QCloseEvent* event) {
    // The close is ignored here; OnCancel's done() hides the window when it goes on, so a declined
    // close leaves it open.
    event->ignore();
    if (isVisible())
        OnCancel();
}

void CHolvaneDlg::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Escape:
        case Qt::Key_Return:
        case Qt::Key_Enter:
            // Esc does not close the window and Return presses no button.
            event->accept();
            return;
        default:
            QDialog::keyPressEvent(event);
    }
}

void CHolvaneDlg::dragEnterEvent(QDragEnterEvent* event) {
    const QMimeData* data = event->mimeData();
    // Only a drag of exactly one local file is accepted; dropEvent checks the same again.
    if (data->hasUrls() && data->urls().size() == 1 && data->urls().front().isLocalFile())
        event->acceptProposedAction();
}

void CHolvaneDlg::dropEvent(QDropEvent* event) {
    const QList<QUrl> urls = event->mimeData()->urls();
    if (urls.size() != 1 || !urls.front().isLocalFile())
        return;
    event->acceptProposedAction();
    openDrillFile(urls.front().toLocalFile().toStdString());
}

void CHolvaneDlg::OnFlip() {
    m_session->flip();
}

void CHolvaneDlg::OnRotate() {
    m_session->rotate();
}

void CHolvaneDlg::showControllerState() {
    const ControllerDisplay display = m_session->controllerDisplay();
    m_lamp->setOnline(display.online);
    // The readouts are in the machine's units, which the program's units must match.
    const std::string units = std::string(" ") + LengthUnit(m_boxesMetric);
    // Each readout is the controller's text plus the unit, so "12.500" shows as "12.500 mm".
    for (const auto& [id, text] :
         {std::pair{IDC_X_READOUT, &display.x}, std::pair{IDC_Y_READOUT, &display.y},
          std::pair{IDC_Z_READOUT, &display.z}})
        static_cast<QLabel*>(control(id))->setText(QString::fromStdString(*text + units));
    // The machine row's state is updated only when the controller streams; the row is hidden
    // otherwise.
    if (m_session->controllerStreams()) {
        const QString status = QString::fromStdString(m_session->machineStatusText());
        m_machineStatus->setText(status);
        m_machineStatus->setToolTip(status);
        // Pause and Stop stay at hand whenever the machine reports; Resume and Unlock only
        // when they would do something.
        const MachineStatus& machine = display.machine;
        control(IDC_PAUSE)->setEnabled(machine.reporting);
        control(IDC_STOP)->setEnabled(machine.reporting);
        control(IDC_RESUME)->setEnabled(machine.canResume);
        control(IDC_UNLOCK)->setEnabled(machine.canUnlock);
        m_machineStatus->setEnabled(true);
    }
}

void CHolvaneDlg::onStatusTimer() {
    m_session->requestStatus();
}

void CHolvaneDlg::OnLocate() {
    m_session->locate();
}

void CHolvaneDlg::OnDelete() {
    m_session->deleteLocated();
}

void CHolvaneDlg::OnGoto() {
    // Goto lifts to the clearance in the boxes' units: they must hold numbers first.
    if (m_session->view().selectedCoord && DoDataExchange(true))
        m_session->goTo();
}

void CHolvaneDlg::OnGenerate() {
    // A box that does not parse is reported, and nothing is generated.
    if (DoDataExchange(true))
        m_session->generate();
}

}  // namespace holvane
