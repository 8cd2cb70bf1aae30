#pragma once

#include <string_view>

namespace holvane {

class CHolvaneDlg;

// The application: runs the main window as the one window of the program and ends the
// program when it closes. appendLog reaches the window's log through it from anywhere.
class CHolvaneApp {
public:
    CHolvaneApp();
    ~CHolvaneApp();
    CHolvaneApp(const CHolvaneApp&) = delete;
    CHolvaneApp& operator=(const CHolvaneApp&) = delete;

    // The one application object, or null before it is made.
    static CHolvaneApp* instance();

    // Starts the toolkit, shows the main window until it closes, and returns the exit
    // status. A single argument names a drill file to open at once.
    int run(int& argc, char** argv);

    // Appends a line to the main window's log; the line is dropped while no window is up.
    void appendLog(std::string_view line);

    CHolvaneDlg* mainDialog() const { return m_mainDialog; }
    void setMainDialog(CHolvaneDlg* dialog) { m_mainDialog = dialog; }

private:
    CHolvaneDlg* m_mainDialog = nullptr;
};

// Appends a line to the main window's log through the application object.
void AppendLog(std::string_view line);

}  // namespace holvane
