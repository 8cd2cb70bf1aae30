#pragma once

#include <memory>
#include <string>

#include "controller/controller.h"
#include "controller/program_stream.h"

namespace holvane {

// What the "Mach" group shows: the lamp and the X, Y, Z readouts, and for a controller that
// takes programs line by line (grbl) its state and the program's progress.
struct ControllerDisplay {
    bool online = false;
    std::string x = "000.000";
    std::string y = "000.000";
    std::string z = "000.000";
    MachineStatus machine;
};

// Holds the one link to the controller: attaches when it is found running, proves the link on
// every use, and drops it when a call fails. Never reports an error to its callers.
class ControllerLink {
public:
    explicit ControllerLink(std::shared_ptr<Controller> controller);

    // The script object, attaching first when offline or proving the link when online; null
    // when the controller cannot be reached (the link is then dropped).
    std::shared_ptr<ControllerScript> GetControllerScript();

    // One tick of the status timer: gets the script object and refreshes the readouts. On any
    // failure, a readout that is not usable among them, the link drops and the readouts keep
    // their last texts.
    const ControllerDisplay& tick();

    const ControllerDisplay& display() const { return m_display; }
    bool online() const { return m_document != nullptr; }

private:
    void drop();

    std::shared_ptr<Controller> m_controller;
    std::shared_ptr<ControllerDocument> m_document;
    std::shared_ptr<ControllerScript> m_script;
    ControllerDisplay m_display;
};

}  // namespace holvane
