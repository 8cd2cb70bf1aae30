#pragma once

#include <oaidl.h>
#include <objbase.h>
#include <windows.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

// A fake of the controller's automation server, written for the tests: a document object
// registered in the running-object table under a CLSID of ours, with the ProgID
// "Mach4.Document" mapped to it, answering the document and script interfaces by the dispatch
// ids the system calls. It records every G-code line and program file it receives, and the
// tests set its readouts.

namespace holvane::test {

// What the fake holds: readouts by number, and every call it received as one line
// ("RunGCodeLine G0 X1", "HandOverProgramFile C:\x.ngc").
struct FakeMachState {
    std::map<int, double> readouts = {{1, 0.0}, {800, 0.0}, {801, 0.0}, {802, 0.0}};
    std::vector<std::string> calls;
};

// Dispatch ids of the test's own controls on the fake's script object.
constexpr DISPID kFakeSetReadout = 1000;  // (I2 number, R8 value)
constexpr DISPID kFakeCalls = 1001;       // () -> BSTR: the calls, one per line
constexpr DISPID kFakeQuit = 1002;        // () ends the fake server's message loop

// A new document object (one reference, owned by the caller) sharing state.
IDispatch* CreateFakeMachDocument(std::shared_ptr<FakeMachState> state);

// Maps the ProgID "Mach4.Document" to our CLSID and registers the two interfaces with the
// standard automation marshaller through a type library written to typeLibraryPath, so that
// another process can call the fake. Returns an empty text or the failure.
std::string RegisterFakeMach(const std::wstring& typeLibraryPath);

// Puts document into the running-object table; returns the cookie, 0 on failure.
DWORD PublishFakeMach(IDispatch* document);
void WithdrawFakeMach(DWORD cookie);

// The test's own view of a running fake, found in the running-object table: its script object,
// for the fake's extra controls.
class FakeMachControls {
public:
    FakeMachControls() = default;
    FakeMachControls(const FakeMachControls&) = delete;
    FakeMachControls& operator=(const FakeMachControls&) = delete;
    ~FakeMachControls();
    // Finds the running fake; false when none runs.
    bool attach();
    bool setReadout(short number, double value);
    // Every call the fake received, one a line.
    std::string calls();
    // Ends the fake server's message loop.
    void quit();

private:
    IDispatch* m_script = nullptr;
};

// Starts the fake server program at program (relative to the folder of this program).
bool StartFakeMachServer(const std::wstring& program, PROCESS_INFORMATION& process);
// True once the controller's ProgID reaches a running document, within limit.
bool WaitForFakeMach(std::chrono::seconds limit);

// UTF-8 and UTF-16.
std::wstring ToWide(const std::string& text);
std::string ToUtf8(const std::wstring& text);

}  // namespace holvane::test
