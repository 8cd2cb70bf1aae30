#include "app/holvane_app.h"

#include <QApplication>
#include <QTimer>
#include <string>

#include "app/application_icon.h"
#include "app/holvane_dlg.h"
#include "app/prompts.h"
#include "app/texts.h"
#include "controller/grbl_controller.h"
#ifdef _WIN32
#include "controller/mach_controller.h"
#else
#include "controller/linuxcnc_controller.h"
#endif

#ifdef _WIN32
#include <objbase.h>
#endif

namespace holvane {
namespace {

CHolvaneApp* g_instance = nullptr;

#ifdef _WIN32
// The controller's automation objects live in a single-threaded apartment on this thread.
struct ComApartment {
    ComApartment() { ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }
    ~ComApartment() { ::CoUninitialize(); }
};
#endif

// The controller that the settings name.
std::shared_ptr<Controller> MakeController(const ControllerSettings& settings) {
    if (settings.backend == "grbl") {
        GrblEndpoint endpoint;
        endpoint.serialPort = settings.serialPort;
        endpoint.baud = settings.baud;
        if (settings.serialPort.empty()) {
            endpoint.host = settings.host;
            endpoint.port = settings.port;
        }
        return MakeGrblController(std::move(endpoint));
    }
#ifdef _WIN32
    return MakeMachController();
#else
    return MakeLinuxCncController(settings.host, settings.port);
#endif
}

}  // namespace

CHolvaneApp::CHolvaneApp() {
    g_instance = this;
}

CHolvaneApp::~CHolvaneApp() {
    if (g_instance == this)
        g_instance = nullptr;
}

CHolvaneApp* CHolvaneApp::instance() {
    return g_instance;
}

int CHolvaneApp::run(int& argc, char** argv) {
#ifdef _WIN32
    ComApartment apartment;
#endif
    QApplication application(argc, argv);
    QApplication::setApplicationName(QString::fromUtf8(kAppName));
    QApplication::setWindowIcon(ApplicationIcon());
    const QStringList arguments = QApplication::arguments();

    QtPrompts prompts;
    DialogServices services;
    services.prompts = &prompts;
    services.controllerFactory = MakeController;
    CHolvaneDlg dialog(std::move(services));
    setMainDialog(&dialog);
    if (arguments.size() == 2) {
        const std::string path = arguments.at(1).toStdString();
        QTimer::singleShot(0, &dialog, [&dialog, path] { dialog.openDrillFile(path); });
    }
    dialog.exec();
    setMainDialog(nullptr);
    return 0;
}

void CHolvaneApp::appendLog(std::string_view line) {
    if (m_mainDialog)
        m_mainDialog->appendLog(line);
}

void AppendLog(std::string_view line) {
    if (CHolvaneApp* app = CHolvaneApp::instance())
        app->appendLog(line);
}

}  // namespace holvane
