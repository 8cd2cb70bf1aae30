#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QTreeWidget>
#include <deque>
#include <memory>

#include "app/holvane_dlg.h"
#include "support/fake_controller.h"
#include "support/scratch_dir.h"

namespace holvane::test {

// Answers every prompt without a modal window and records what was shown.
class FakePrompts : public Prompts {
public:
    std::vector<std::string> messages;
    std::vector<std::string> errors;
    std::vector<std::string> questions;
    std::deque<bool> answers;                      // Yes/No, in order; No when empty
    std::deque<std::optional<std::string>> files;  // chosen files, in order; cancel when empty
    std::deque<std::optional<std::string>> programFiles;  // files to save programs in

    void message(QWidget*, const std::string& text) override { messages.push_back(text); }
    void error(QWidget*, const std::string& text) override { errors.push_back(text); }
    bool askYesNo(QWidget*, const std::string& caption, const std::string& text) override {
        questions.push_back(caption + ": " + text);
        if (answers.empty())
            return false;
        const bool answer = answers.front();
        answers.pop_front();
        return answer;
    }
    std::optional<std::string> chooseProgramFile(QWidget*) override {
        if (programFiles.empty())
            return std::nullopt;
        auto file = programFiles.front();
        programFiles.pop_front();
        return file;
    }
    std::optional<std::string> chooseDrillFile(QWidget*) override {
        if (files.empty())
            return std::nullopt;
        auto file = files.front();
        files.pop_front();
        return file;
    }
};

// A shown main window with its settings file in a scratch folder.
class DialogTest : public ::testing::Test {
protected:
    ScratchDir scratch;
    FakePrompts prompts;
    std::string configPath = (scratch.path() / "Config.xml").string();
    std::shared_ptr<RecordingController> controller = std::make_shared<RecordingController>();
    std::unique_ptr<CHolvaneDlg> dialog;

    bool statusTimer = false;     // ticks come only from the test's own onStatusTimer calls
    bool backgroundWork = false;  // commands end before they return
    std::chrono::milliseconds progressDelay{500};
    ControllerFactory factory;  // empty: the recording controller above

    void SetUp() override { start(); }
    void TearDown() override { dialog.reset(); }

    void start() {
        DialogServices services;
        services.prompts = &prompts;
        services.configPath = configPath;
        services.controllerFactory =
            factory ? factory : [this](const ControllerSettings&) { return controller; };
        services.statusTimer = statusTimer;
        services.backgroundWork = backgroundWork;
        services.progressDelay = progressDelay;
        dialog = std::make_unique<CHolvaneDlg>(std::move(services));
        dialog->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
    }
    QLineEdit* edit(int id) const { return static_cast<QLineEdit*>(dialog->control(id)); }
    QPushButton* button(int id) const { return static_cast<QPushButton*>(dialog->control(id)); }
    std::vector<std::string> logLines() const {
        std::vector<std::string> lines;
        for (const QString& line : dialog->logText().split('\n'))
            if (!line.isEmpty())
                lines.push_back(line.toStdString());
        return lines;
    }
    void open(const std::string& path) {
        prompts.files.push_back(path);
        QTest::keyClick(dialog.get(), Qt::Key_O, Qt::ControlModifier);
    }
    // Moves the pointer over the client area to a point of the drawing.
    // Mouse events go to the drawing as the window system would send them, in the drawing's
    // own coordinates: QTest's moves and clicks land elsewhere when the screen is scaled.
    void sendMouse(QEvent::Type type, int x, int y, Qt::MouseButton button,
                   Qt::MouseButtons buttons) {
        QWidget* area = dialog->clientArea();
        const QPointF local(x, y);
        QMouseEvent event(type, local, local, area->mapToGlobal(local), button, buttons,
                          Qt::NoModifier);
        QApplication::sendEvent(area, &event);
    }
    void hover(int x, int y) {
        // A move to where the pointer already is does nothing; come from outside the drawing.
        sendMouse(QEvent::MouseMove, 1, 1, Qt::NoButton, Qt::NoButton);
        sendMouse(QEvent::MouseMove, x, y, Qt::NoButton, Qt::NoButton);
        QApplication::processEvents();
    }
    // Waits until the controller's worker has answered everything asked of it and the window
    // has shown the answers.
    void settle() {
        QDeadlineTimer deadline(10000);
        while (dialog->controllerBusy() && !deadline.hasExpired())
            QApplication::processEvents(QEventLoop::AllEvents, 5);
        QApplication::processEvents();
        EXPECT_FALSE(dialog->controllerBusy()) << "the controller's worker did not answer";
    }
    void click(int x, int y) {
        sendMouse(QEvent::MouseButtonPress, x, y, Qt::LeftButton, Qt::LeftButton);
        sendMouse(QEvent::MouseButtonRelease, x, y, Qt::LeftButton, Qt::NoButton);
        QApplication::processEvents();
    }
};

}  // namespace holvane::test
