/*
 * Holds a link to a running controller that attaches on demand. GetControllerScript attaches and
 * requests the script object the first time, and proves the link with a probe readout afterwards;
 * tick uses it to refresh the X, Y, Z texts of the shared ControllerDisplay. Any ControllerError
 * drops the document and script together and turns the lamp off, so the next call attaches afresh.
 */
#include "controller/controller_link.h"

#include "base/number_text.h"

namespace holvane {

ControllerLink::ControllerLink(std::shared_ptr<Controller> controller)
    : m_controller(std::move(controller)) {}

// Clearing m_document makes online() false and makes the next GetControllerScript attach again.
void ControllerLink::drop() {
    m_script.reset();
    m_document.reset();
    m_display.online = false;
}

std::shared_ptr<ControllerScript> ControllerLink::GetControllerScript() {
    if (!m_controller)
        return nullptr;
    try {
        if (!m_document) {
            std::shared_ptr<ControllerDocument> document = m_controller->Attach();
            // A failed attach leaves everything as it was.
            if (!document)
                return nullptr;
            m_document = std::move(document);
            m_script = m_document->RequestScriptObject();
            if (!m_script)
                throw ControllerError("RequestScriptObject: no script object");
            // The lamp turns on only once a script object is held.
            m_display.online = true;
        } else {
            if (!m_script)
                throw ControllerError("ReadMachineReadout: no script object");
            // The value is discarded; only a throw matters, which drops the link.
            m_script->ReadMachineReadout(kReadoutProbe);
        }
    } catch (const ControllerError&) {
        drop();
        return nullptr;
    }
    return m_script;
}

const ControllerDisplay& ControllerLink::tick() {
    const std::shared_ptr<ControllerScript> script = GetControllerScript();
    if (!script)
        return m_display;
    try {
        const double x = script->ReadMachineReadout(kReadoutX);
        const double y = script->ReadMachineReadout(kReadoutY);
        const double z = script->ReadMachineReadout(kReadoutZ);
        // All three are checked before any text changes, so the readouts never mix old and new
        // values.
        if (!IsUsableReadout(x) || !IsUsableReadout(y) || !IsUsableReadout(z))
            throw ControllerError("ReadMachineReadout: the position is not usable");
        m_display.x = FormatFixed(x, 3);
        m_display.y = FormatFixed(y, 3);
        m_display.z = FormatFixed(z, 3);
    } catch (const ControllerError&) {
        drop();
    }
    return m_display;
}

}  // namespace holvane
