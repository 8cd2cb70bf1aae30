#pragma once

#include <optional>
#include <string>

class QWidget;

namespace holvane {

// Every modal question the window asks the operator goes through here, so tests can answer
// without a modal window blocking them.
class Prompts {
public:
    virtual ~Prompts() = default;
    // An OK message box with the application's name as caption.
    virtual void message(QWidget* parent, const std::string& text) = 0;
    // An error message box (a failure the operator must know about).
    virtual void error(QWidget* parent, const std::string& text) = 0;
    // A Yes/No question; true for Yes.
    virtual bool askYesNo(QWidget* parent, const std::string& caption, const std::string& text) = 0;
    // The drill file chosen in the file-open dialog, or none when cancelled.
    virtual std::optional<std::string> chooseDrillFile(QWidget* parent) = 0;
    // The file chosen in the save dialog for a program, or none when cancelled.
    virtual std::optional<std::string> chooseProgramFile(QWidget* parent) = 0;
};

// The real message boxes and file dialog.
class QtPrompts : public Prompts {
public:
    void message(QWidget* parent, const std::string& text) override;
    void error(QWidget* parent, const std::string& text) override;
    bool askYesNo(QWidget* parent, const std::string& caption, const std::string& text) override;
    std::optional<std::string> chooseDrillFile(QWidget* parent) override;
    std::optional<std::string> chooseProgramFile(QWidget* parent) override;
};

}  // namespace holvane
