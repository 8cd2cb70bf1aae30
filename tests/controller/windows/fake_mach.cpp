/*
 * Implements the fake automation server and the test-side helpers that drive it. FakeDocument and
 * FakeScript are reference-counted IDispatch objects sharing one FakeMachState. The document's
 * only member hands out a new script, and the script serves readouts, logs G-code lines and
 * program files, and answers the test's extra dispatch ids. RegisterFakeMach maps the ProgID to
 * the fake CLSID and registers a type library so both interfaces can be marshalled to another
 * process. PublishFakeMach puts a document in the running-object table, and FakeMachControls,
 * StartFakeMachServer and WaitForFakeMach find, start and wait for it from the test.
 */
#include "controller/windows/fake_mach.h"

#include <oleauto.h>

#include "base/windows_text.h"

#include <atomic>
#include <cstdio>

namespace holvane::test {
namespace {

// Ours, for the fake only.
constexpr CLSID kFakeClsid = {
    0x5E0B7F3A, 0x2C41, 0x4D8E, {0x9A, 0x63, 0x1F, 0x0C, 0x7D, 0x52, 0xB4, 0x91}};
// The library has an id of its own, distinct from the CLSID, which is set on the type library
// written below.
constexpr GUID kFakeLibrary = {
    0x5E0B7F3B, 0x2C41, 0x4D8E, {0x9A, 0x63, 0x1F, 0x0C, 0x7D, 0x52, 0xB4, 0x91}};
// The controller's interfaces.
constexpr IID kDocumentInterface = {
    0xD5DC1674, 0x0CB6, 0x47D4, {0xBD, 0x22, 0xE6, 0xD6, 0x06, 0x31, 0xC8, 0x6D}};
constexpr IID kScriptInterface = {
    0xF1D3EE6C, 0xAB32, 0x4996, {0xB2, 0x70, 0xF4, 0x15, 0x61, 0x3F, 0x5B, 0xA3}};

// StringFromGUID2 writes the braced text form, which becomes the CLSID key name and ProgID value
// in the registry; 64 characters is ample for its 39 including the terminator.
std::wstring GuidText(const GUID& guid) {
    wchar_t text[64];
    ::StringFromGUID2(guid, text, 64);
    return text;
}

// SysStringLen gives the length, so the text is taken by count rather than up to a terminator; a
// null BSTR gives an empty text.
std::string BstrText(BSTR text) {
    return text ? ToUtf8(std::wstring(text, ::SysStringLen(text))) : std::string();
}

// An IDispatch answering one extra interface id, with Invoke left to the subclass.
class DispatchObject : public IDispatch {
public:
    explicit DispatchObject(const IID& answered) : m_interface(answered) {}
    virtual ~DispatchObject() = default;

    // Answers IUnknown, IDispatch and the one interface id given at construction, adding a
    // reference for each pointer handed out.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (iid == IID_IUnknown || iid == IID_IDispatch || iid == m_interface) {
            *object = static_cast<IDispatch*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_count; }
    // Deletes the object when the last reference goes. The count starts at 1, so whoever creates
    // an object with new owns that first reference.
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --m_count;
        if (left == 0)
            delete this;
        return left;
    }
    // No type information is offered, so callers must call Invoke with dispatch ids directly.
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
        *count = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
        return E_NOTIMPL;  // the system binds late, by dispatch id only
    }

private:
    IID m_interface;
    std::atomic<ULONG> m_count{1};
};

// The argument at position index (in call order) of a call with count arguments.
VARIANT* Argument(DISPPARAMS* parameters, UINT index) {
    // DISPPARAMS lists arguments last to first: with cArgs 2, index 0 reads rgvarg[1] and index 1
    // reads rgvarg[0].
    return &parameters->rgvarg[parameters->cArgs - 1 - index];
}

class FakeScript : public DispatchObject {
public:
    explicit FakeScript(std::shared_ptr<FakeMachState> state)
        : DispatchObject(kScriptInterface), m_state(std::move(state)) {}

    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* parameters,
                                     VARIANT* result, EXCEPINFO*, UINT*) override {
        switch (id) {
            // Needs exactly one VT_I2 argument. The call is logged before the lookup, so a refused
            // read still appears in calls; a number missing from readouts returns DISP_E_BADINDEX.
            case 45: {  // ReadMachineReadout
                if (parameters->cArgs != 1 || Argument(parameters, 0)->vt != VT_I2)
                    return DISP_E_TYPEMISMATCH;
                const int number = Argument(parameters, 0)->iVal;
                m_state->calls.push_back("ReadMachineReadout " + std::to_string(number));
                const auto found = m_state->readouts.find(number);
                if (found == m_state->readouts.end())
                    return DISP_E_BADINDEX;
                // result may be null when the caller discards the value, so it is written only
                // when given.
                if (result) {
                    result->vt = VT_R8;
                    result->dblVal = found->second;
                }
                return S_OK;
            }
            case 28:     // RunGCodeLine
            case 136: {  // HandOverProgramFile
                if (parameters->cArgs != 1 || Argument(parameters, 0)->vt != VT_BSTR)
                    return DISP_E_TYPEMISMATCH;
                // Both methods take one BSTR, which is converted to UTF-8 and logged with the
                // method's name in front.
                m_state->calls.push_back((id == 28 ? "RunGCodeLine " : "HandOverProgramFile ") +
                                         BstrText(Argument(parameters, 0)->bstrVal));
                return S_OK;
            }
            // For tests only: argument 0 is the readout number and argument 1 its value, in call
            // order. This call is not logged.
            case kFakeSetReadout: {
                if (parameters->cArgs != 2)
                    return DISP_E_BADPARAMCOUNT;
                m_state->readouts[Argument(parameters, 0)->iVal] = Argument(parameters, 1)->dblVal;
                return S_OK;
            }
            case kFakeCalls: {
                // Every logged call ends with a line feed, so two calls give "A\nB\n". The BSTR
                // allocated below belongs to the caller, which frees it with VariantClear.
                std::string all;
                for (const std::string& call : m_state->calls)
                    all += call + "\n";
                if (result) {
                    result->vt = VT_BSTR;
                    result->bstrVal = ::SysAllocString(ToWide(all).c_str());
                }
                return S_OK;
            }
            // Posts WM_QUIT to the thread running this Invoke, which ends a GetMessage loop on
            // that thread.
            case kFakeQuit:
                ::PostQuitMessage(0);
                return S_OK;
            default:
                return DISP_E_MEMBERNOTFOUND;
        }
    }

private:
    std::shared_ptr<FakeMachState> m_state;
};

class FakeDocument : public DispatchObject {
public:
    explicit FakeDocument(std::shared_ptr<FakeMachState> state)
        : DispatchObject(kDocumentInterface), m_state(std::move(state)) {}

    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS*, VARIANT* result,
                                     EXCEPINFO*, UINT*) override {
        // Dispatch id 3 is the document's only member. Each call logs RequestScriptObject and
        // returns a new FakeScript over the same shared state, whose first reference goes to the
        // caller.
        if (id != 3)
            return DISP_E_MEMBERNOTFOUND;
        m_state->calls.push_back("RequestScriptObject");
        if (result) {
            result->vt = VT_DISPATCH;
            result->pdispVal = new FakeScript(m_state);
        }
        return S_OK;
    }

private:
    std::shared_ptr<FakeMachState> m_state;
};

// Creates or opens the key and writes value as a string; a null name sets the key's default value.
// The size counts bytes with the terminator, so a 3-character value stores 8 bytes.
bool SetKey(HKEY root, const std::wstring& key, const wchar_t* name, const std::wstring& value) {
    HKEY handle = nullptr;
    if (::RegCreateKeyExW(root, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &handle, nullptr) !=
        ERROR_SUCCESS)
        return false;
    const LONG status =
        ::RegSetValueExW(handle, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                         static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    ::RegCloseKey(handle);
    return status == ERROR_SUCCESS;
}

// A type library declaring both interfaces as dispatch interfaces; registering it registers
// them with the standard automation marshaller.
std::string WriteTypeLibrary(const std::wstring& path) {
    // The library is built for 64-bit, saved to path, then loaded with REGKIND_REGISTER so its
    // interface entries reach the registry. Each failing step returns its own text; success
    // returns an empty one.
    ICreateTypeLib2* library = nullptr;
    HRESULT status = ::CreateTypeLib2(SYS_WIN64, path.c_str(), &library);
    if (FAILED(status))
        return "CreateTypeLib2 failed";
    library->SetGuid(kFakeLibrary);
    library->SetName(const_cast<LPOLESTR>(L"HolvaneFakeMach"));
    library->SetVersion(1, 0);
    // Each new interface inherits from IDispatch's own type info, taken from the standard type
    // library loaded below.
    ITypeLib* standard = nullptr;
    ITypeInfo* dispatch = nullptr;
    const GUID stdole = {0x00020430, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
    if (FAILED(::LoadRegTypeLib(stdole, 2, 0, 0, &standard)) ||
        FAILED(standard->GetTypeInfoOfGuid(IID_IDispatch, &dispatch))) {
        library->Release();
        return "cannot load the standard type library";
    }
    const std::pair<const wchar_t*, const IID*> interfaces[] = {
        {L"IMachDocument", &kDocumentInterface}, {L"IMachScript", &kScriptInterface}};
    for (const auto& [name, iid] : interfaces) {
        ICreateTypeInfo* info = nullptr;
        // An interface whose type info cannot be created is skipped, and the library is saved
        // without it.
        if (FAILED(library->CreateTypeInfo(const_cast<LPOLESTR>(name), TKIND_DISPATCH, &info)))
            continue;
        info->SetGuid(*iid);
        HREFTYPE reference = 0;
        info->AddRefTypeInfo(dispatch, &reference);
        info->AddImplType(0, reference);
        info->LayOut();
        info->Release();
    }
    dispatch->Release();
    standard->Release();
    status = library->SaveAllChanges();
    library->Release();
    if (FAILED(status))
        return "cannot save the type library";
    ITypeLib* registered = nullptr;
    status = ::LoadTypeLibEx(path.c_str(), REGKIND_REGISTER, &registered);
    if (FAILED(status))
        return "cannot register the type library";
    registered->Release();
    return {};
}

}  // namespace

// Thin wrappers over Widen and Narrow, for the fake's code and the tests.
std::wstring ToWide(const std::string& text) {
    return Widen(text);
}

std::string ToUtf8(const std::wstring& text) {
    return Narrow(text);
}

// The returned object carries one reference owned by the caller, which releases it after
// WithdrawFakeMach.
IDispatch* CreateFakeMachDocument(std::shared_ptr<FakeMachState> state) {
    return new FakeDocument(std::move(state));
}

// Writes three registry values: the ProgID's CLSID, a name under the CLSID key, and the ProgID
// under that key. The type library is written only when all three succeed.
std::string RegisterFakeMach(const std::wstring& typeLibraryPath) {
    const std::wstring clsid = GuidText(kFakeClsid);
    if (!SetKey(HKEY_CLASSES_ROOT, L"Mach4.Document\\CLSID", nullptr, clsid) ||
        !SetKey(HKEY_CLASSES_ROOT, L"CLSID\\" + clsid, nullptr, L"Holvane fake Mach document") ||
        !SetKey(HKEY_CLASSES_ROOT, L"CLSID\\" + clsid + L"\\ProgID", nullptr, L"Mach4.Document"))
        return "cannot write the registry";
    return WriteTypeLibrary(typeLibraryPath);
}

DWORD PublishFakeMach(IDispatch* document) {
    DWORD cookie = 0;
    // The running-object table lives in the system's RPC service, which may still be starting
    // (under Wine it starts on first use).
    HRESULT status = E_FAIL;
    // Retries only while the RPC service is unavailable, up to 100 tries 100 ms apart, about ten
    // seconds. Any other result, success or failure, ends the loop.
    for (int attempt = 0; attempt < 100; ++attempt) {
        // ACTIVEOBJECT_STRONG makes the table hold a reference to document until it is revoked.
        status = ::RegisterActiveObject(document, kFakeClsid, ACTIVEOBJECT_STRONG, &cookie);
        if (status != HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE))
            break;
        ::Sleep(100);
    }
    // Failure gives cookie 0, which callers test for.
    if (FAILED(status))
        return 0;
    return cookie;
}

void WithdrawFakeMach(DWORD cookie) {
    ::RevokeActiveObject(cookie, nullptr);
}

FakeMachControls::~FakeMachControls() {
    if (m_script)
        m_script->Release();
}

// Resolves the ProgID to a CLSID, takes the running object from the table, and calls its dispatch
// id 3 for the script object, whose reference m_script then owns. The document itself is released
// once asked.
bool FakeMachControls::attach() {
    CLSID clsid{};
    IUnknown* running = nullptr;
    if (FAILED(::CLSIDFromProgID(L"Mach4.Document", &clsid)) ||
        FAILED(::GetActiveObject(clsid, nullptr, &running)))
        return false;
    IDispatch* document = nullptr;
    running->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&document));
    running->Release();
    if (!document)
        return false;
    VARIANT result;
    ::VariantInit(&result);
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    const HRESULT status =
        document->Invoke(3, IID_NULL, 0, DISPATCH_METHOD, &none, &result, nullptr, nullptr);
    document->Release();
    if (FAILED(status) || result.vt != VT_DISPATCH)
        return false;
    m_script = result.pdispVal;
    return true;
}

bool FakeMachControls::setReadout(short number, double value) {
    VARIANT arguments[2];
    arguments[1].vt = VT_I2;  // Invoke takes them last to first
    arguments[1].iVal = number;
    arguments[0].vt = VT_R8;
    arguments[0].dblVal = value;
    DISPPARAMS parameters{arguments, nullptr, 2, 0};
    // Returns false when not attached or when the fake refuses the call.
    return m_script && SUCCEEDED(m_script->Invoke(kFakeSetReadout, IID_NULL, 0, DISPATCH_METHOD,
                                                  &parameters, nullptr, nullptr, nullptr));
}

std::string FakeMachControls::calls() {
    if (!m_script)
        return {};
    VARIANT result;
    ::VariantInit(&result);
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    // The HRESULT is not checked: on failure result stays VT_EMPTY and an empty text is returned.
    m_script->Invoke(kFakeCalls, IID_NULL, 0, DISPATCH_METHOD, &none, &result, nullptr, nullptr);
    const std::string text = result.vt == VT_BSTR
                                 ? ToUtf8(std::wstring(result.bstrVal ? result.bstrVal : L""))
                                 : std::string();
    ::VariantClear(&result);
    return text;
}

// Does nothing when not attached; otherwise the fake posts a quit message on the thread serving
// its calls.
void FakeMachControls::quit() {
    if (!m_script)
        return;
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    m_script->Invoke(kFakeQuit, IID_NULL, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr);
}

// Takes this program's path, cuts it after the last slash or backslash and appends program:
// "C:\t\tests.exe" with "fake_mach_server.exe" gives "C:\t\fake_mach_server.exe". The caller must
// close both handles in process.
bool StartFakeMachServer(const std::wstring& program, PROCESS_INFORMATION& process) {
    wchar_t self[MAX_PATH + 1];
    ::GetModuleFileNameW(nullptr, self, MAX_PATH + 1);
    std::wstring command = self;
    command = command.substr(0, command.find_last_of(L"\\/") + 1) + program;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    process = PROCESS_INFORMATION{};
    // CreateProcessW may write into the command line, so it gets the string's own writable buffer.
    return ::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                            &startup, &process) != 0;
}

// Polls every 100 ms until the ProgID resolves to a running object, which is released at once;
// returns false once limit has passed.
bool WaitForFakeMach(std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        CLSID clsid{};
        IUnknown* running = nullptr;
        if (SUCCEEDED(::CLSIDFromProgID(L"Mach4.Document", &clsid)) &&
            SUCCEEDED(::GetActiveObject(clsid, nullptr, &running))) {
            running->Release();
            return true;
        }
        ::Sleep(100);
    }
    return false;
}

}  // namespace holvane::test
