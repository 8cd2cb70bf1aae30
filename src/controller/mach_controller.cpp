/*
 * Drives a running Mach instance through COM late binding. MachController::Attach finds its
 * running object, queries the document interface and wraps it in a MachDocument;
 * RequestScriptObject calls the document and queries the returned object for the script interface
 * to build a MachScript. Every method goes through Call, which hands arguments to
 * IDispatch::Invoke and turns a failed HRESULT into ControllerError. Interface references live in
 * shared_ptrs whose deleter calls Release, and VARIANTs live in a wrapper that clears them, so
 * they are freed on every path, throws included.
 */
#include "controller/mach_controller.h"

#include <oaidl.h>
#include <objbase.h>
#include <oleauto.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "base/windows_text.h"

namespace holvane {
namespace {

// The document and script interfaces of the controller's automation object.
constexpr IID kDocumentInterface = {
    0xD5DC1674, 0x0CB6, 0x47D4, {0xBD, 0x22, 0xE6, 0xD6, 0x06, 0x31, 0xC8, 0x6D}};
constexpr IID kScriptInterface = {
    0xF1D3EE6C, 0xAB32, 0x4996, {0xB2, 0x70, 0xF4, 0x15, 0x61, 0x3F, 0x5B, 0xA3}};

// Dispatch ids of the calls.
constexpr DISPID kRequestScriptObject = 3;
constexpr DISPID kReadMachineReadout = 45;
constexpr DISPID kRunGCodeLine = 28;
constexpr DISPID kHandOverProgramFile = 136;

using Dispatch = std::shared_ptr<IDispatch>;

// Holds a counted reference; the last holder releases it.
Dispatch Hold(IDispatch* pointer) {
    // The pointer must already carry the reference being handed over, as QueryInterface gives; the
    // deleter skips null.
    return Dispatch(pointer, [](IDispatch* p) {
        if (p)
            p->Release();
    });
}

// Eight uppercase hex digits, e.g. 0x80004005 for E_FAIL.
std::string Hex(HRESULT result) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(result));
    return text;
}

// One VARIANT that clears itself.
struct Variant {
    VARIANT value;
    // VariantInit sets VT_EMPTY, so clearing an unused wrapper does nothing; copying is deleted so
    // no two wrappers clear the same BSTR or interface.
    Variant() { ::VariantInit(&value); }
    ~Variant() { ::VariantClear(&value); }
    Variant(const Variant&) = delete;
    Variant& operator=(const Variant&) = delete;
};

// Calls method id on object with the given arguments (in order) and returns its result.
void Call(IDispatch* object, DISPID id, const std::string& call, VARIANT* arguments, UINT count,
          Variant& result) {
    // Invoke takes the arguments last to first.
    std::vector<VARIANT> reversed(arguments, arguments + count);
    // reversed holds bitwise copies of the VARIANT structs, so the caller's Variants keep
    // ownership of any BSTR and clear it themselves.
    std::reverse(reversed.begin(), reversed.end());
    // No named arguments, as a plain DISPATCH_METHOD call takes.
    DISPPARAMS parameters{reversed.data(), nullptr, count, 0};
    // The exception strings are freed whether or not Invoke filled them; left zeroed, they are
    // null BSTRs.
    EXCEPINFO exception{};
    UINT badArgument = 0;
    const HRESULT status = object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD,
                                          &parameters, &result.value, &exception, &badArgument);
    ::SysFreeString(exception.bstrSource);
    ::SysFreeString(exception.bstrDescription);
    ::SysFreeString(exception.bstrHelpFile);
    // Only the HRESULT is reported; the description in the exception info is dropped.
    if (FAILED(status))
        throw ControllerError(call + ": the call failed with HRESULT " + Hex(status));
}

void CallWithText(IDispatch* object, DISPID id, const std::string& call, const std::string& text) {
    Variant argument;
    argument.value.vt = VT_BSTR;
    // argument owns this BSTR and frees it after the call; the call's result is cleared without
    // being read.
    argument.value.bstrVal = ::SysAllocString(Widen(text).c_str());
    Variant result;
    Call(object, id, call, &argument.value, 1, result);
}

class MachScript : public ControllerScript {
public:
    explicit MachScript(Dispatch script) : m_script(std::move(script)) {}

    double ReadMachineReadout(std::int16_t number) override {
        const std::string call = "ReadMachineReadout(" + std::to_string(number) + ")";
        Variant argument;
        argument.value.vt = VT_I2;
        argument.value.iVal = number;
        Variant result;
        Call(m_script.get(), kReadMachineReadout, call, &argument.value, 1, result);
        // Only a VT_R8 result is accepted; any other type, an integer included, throws.
        if (result.value.vt != VT_R8)
            throw ControllerError(call + ": the result is not a double (variant type " +
                                  std::to_string(result.value.vt) + ")");
        return result.value.dblVal;
    }

    void RunGCodeLine(const std::string& line) override {
        // Lines over kMaxGCodeLine throw before Mach is called.
        if (line.size() > kMaxGCodeLine)
            throw ControllerError("RunGCodeLine: refused a line longer than 255 characters");
        CallWithText(m_script.get(), kRunGCodeLine, "RunGCodeLine", line);
    }

    void HandOverProgramFile(const std::string& path) override {
        CallWithText(m_script.get(), kHandOverProgramFile, "HandOverProgramFile", path);
    }

private:
    Dispatch m_script;
};

class MachDocument : public ControllerDocument {
public:
    explicit MachDocument(Dispatch document) : m_document(std::move(document)) {}

    std::shared_ptr<ControllerScript> RequestScriptObject() override {
        const std::string call = "RequestScriptObject";
        Variant result;
        Call(m_document.get(), kRequestScriptObject, call, nullptr, 0, result);
        // A non-object or null result throws. The object is queried for the script interface
        // instead of being used as returned, and the result Variant releases its own reference on
        // leaving scope.
        if (result.value.vt != VT_DISPATCH || !result.value.pdispVal)
            throw ControllerError(call + ": the result is not an object (variant type " +
                                  std::to_string(result.value.vt) + ")");
        IDispatch* script = nullptr;
        const HRESULT status = result.value.pdispVal->QueryInterface(
            kScriptInterface, reinterpret_cast<void**>(&script));
        if (FAILED(status) || !script)
            throw ControllerError(call + ": no script interface, HRESULT " + Hex(status));
        return std::make_shared<MachScript>(Hold(script));
    }

private:
    Dispatch m_document;
};

class MachController : public Controller {
public:
    std::shared_ptr<ControllerDocument> Attach() override {
        CLSID clsid{};
        // Only an instance already registered as running is looked up; a missing ProgID or no
        // running instance gives null, and nothing is started.
        if (FAILED(::CLSIDFromProgID(L"Mach4.Document", &clsid)))
            return nullptr;
        IUnknown* running = nullptr;
        if (FAILED(::GetActiveObject(clsid, nullptr, &running)) || !running)
            return nullptr;
        IDispatch* document = nullptr;
        const HRESULT status =
            running->QueryInterface(kDocumentInterface, reinterpret_cast<void**>(&document));
        // The IUnknown from GetActiveObject is released at once; only the queried document
        // reference is kept.
        running->Release();
        if (FAILED(status) || !document)
            return nullptr;
        return std::make_shared<MachDocument>(Hold(document));
    }
};

}  // namespace

std::shared_ptr<Controller> MakeMachController() {
    return std::make_shared<MachController>();
}

}  // namespace holvane
