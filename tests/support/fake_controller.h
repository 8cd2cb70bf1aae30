#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/number_text.h"
#include "controller/controller.h"

namespace holvane::test {

// A controller that plays the machine in memory and records every call as one line, so tests
// compare transcripts ("RunGCodeLine G0 X1.50000 Y-2.25000"). It can be stopped and started,
// and told to fail a given call.
class RecordingController : public Controller,
                            public std::enable_shared_from_this<RecordingController> {
public:
    std::vector<std::string> transcript;
    bool running = false;
    std::map<int, double> readouts = {{1, 0.0}, {800, 0.0}, {801, 0.0}, {802, 0.0}};
    // A call that fails while it is set ("ReadMachineReadout 801"); a final "*" matches any
    // call that starts with the text before it.
    std::string failOn;

    std::shared_ptr<ControllerDocument> Attach() override {
        transcript.push_back("Attach");
        if (!running)
            return nullptr;
        return std::make_shared<Document>(shared_from_this());
    }

    // Takes the transcript and starts a new one.
    std::vector<std::string> take() {
        std::vector<std::string> calls;
        calls.swap(transcript);
        return calls;
    }

private:
    bool fails(const std::string& line) const {
        if (failOn.empty())
            return false;
        if (failOn.back() == '*')
            return line.rfind(failOn.substr(0, failOn.size() - 1), 0) == 0;
        return line == failOn;
    }

    void call(const std::string& line) {
        transcript.push_back(line);
        if (!running)
            throw ControllerError(line + ": the controller is not running");
        if (fails(line))
            throw ControllerError(line + ": refused");
    }

    class Script : public ControllerScript {
    public:
        explicit Script(std::shared_ptr<RecordingController> owner) : m_owner(std::move(owner)) {}
        double ReadMachineReadout(std::int16_t number) override {
            m_owner->call("ReadMachineReadout " + std::to_string(number));
            return m_owner->readouts.at(number);
        }
        void RunGCodeLine(const std::string& line) override {
            m_owner->call("RunGCodeLine " + line);
        }
        void HandOverProgramFile(const std::string& path) override {
            m_owner->call("HandOverProgramFile " + path);
        }

    private:
        std::shared_ptr<RecordingController> m_owner;
    };

    class Document : public ControllerDocument {
    public:
        explicit Document(std::shared_ptr<RecordingController> owner) : m_owner(std::move(owner)) {}
        std::shared_ptr<ControllerScript> RequestScriptObject() override {
            m_owner->call("RequestScriptObject");
            return std::make_shared<Script>(m_owner);
        }

    private:
        std::shared_ptr<RecordingController> m_owner;
    };
};

}  // namespace holvane::test
