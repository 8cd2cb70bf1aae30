/*
 * Implements ConfigDocument on the Windows MSXML DOM through COM. Each MsxmlDocument joins COM on
 * its thread when it is built and leaves it when it is destroyed, and creates one synchronous,
 * non-validating DOM document; if that fails, the failure is kept as the creation error. ComPtr
 * and Bstr release the interface pointers and strings that COM calls hand back, so early returns
 * free them too. Element lookups go through firstChild, which finds the root's first child element
 * of a name. putChild, appendChildOf and childrenOf build on it, and text() turns the DOM's UTF-16
 * into UTF-8 and passes it through DeclareUtf8.
 */
#include <msxml2.h>
#include <objbase.h>
#include <oleauto.h>
#include <windows.h>

#include <cstdio>

#include "base/windows_text.h"
#include "settings/config_document.h"

// The settings file through the platform's XML DOM, created by its ProgID "MSXML.DOMDocument"
// and used synchronously.

namespace holvane {
namespace {

// Owns one COM interface pointer and releases it on reset or destruction; copying is deleted, so
// one reference is never released twice.
template <class T>
class ComPtr {
public:
    ComPtr() = default;
    ~ComPtr() { reset(); }
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
    // Releases any pointer it holds before handing out its address, so reusing a ComPtr as an
    // out-parameter does not leak the earlier interface.
    T** put() {
        reset();
        return &m_pointer;
    }
    T* get() const { return m_pointer; }
    T* operator->() const { return m_pointer; }
    explicit operator bool() const { return m_pointer != nullptr; }
    void reset() {
        if (m_pointer)
            m_pointer->Release();
        m_pointer = nullptr;
    }

private:
    T* m_pointer = nullptr;
};

// A BSTR that frees itself.
class Bstr {
public:
    explicit Bstr(const std::string& text) : m_text(::SysAllocString(Widen(text).c_str())) {}
    Bstr() = default;
    ~Bstr() { ::SysFreeString(m_text); }
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    BSTR get() const { return m_text; }
    // Frees the string it holds first, so an out-parameter call can fill it again without leaking.
    BSTR* put() {
        ::SysFreeString(m_text);
        m_text = nullptr;
        return &m_text;
    }
    std::string text() const {
        // SysStringLen gives the length, so embedded null characters are kept; a null BSTR becomes
        // empty text.
        return m_text ? Narrow(std::wstring(m_text, ::SysStringLen(m_text))) : std::string();
    }

private:
    BSTR m_text = nullptr;
};

class MsxmlDocument : public ConfigDocument {
public:
    MsxmlDocument() {
        const HRESULT init = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        // CoInitializeEx returns S_FALSE when COM is already initialised on this thread, and that
        // call still needs a matching CoUninitialize; a failed call, such as one made from another
        // apartment mode, must not be balanced.
        m_uninitialize = init == S_OK || init == S_FALSE;
        create();
    }
    ~MsxmlDocument() override {
        // The DOM is released first, so its last Release runs while COM is still initialised on
        // this thread.
        m_document.reset();
        if (m_uninitialize)
            ::CoUninitialize();
    }

    std::optional<std::string> creationError() const override { return m_creationError; }

    bool load(const std::string& path, std::string& reason) override {
        if (!m_document) {
            reason = m_creationError.value_or("no XML document");
            return false;
        }
        VARIANT source;
        ::VariantInit(&source);
        source.vt = VT_BSTR;
        // The VARIANT owns this BSTR, and VariantClear frees it after the call.
        source.bstrVal = ::SysAllocString(Widen(path).c_str());
        VARIANT_BOOL loaded = VARIANT_FALSE;
        const HRESULT result = m_document->load(source, &loaded);
        ::VariantClear(&source);
        // A parse that succeeds but yields no root element still counts as a failure. The parse
        // error's reason is then used with its trailing line breaks removed, and a fixed reason is
        // used when the parser gives none.
        if (SUCCEEDED(result) && loaded == VARIANT_TRUE && rootElement())
            return true;
        ComPtr<IXMLDOMParseError> error;
        Bstr text;
        if (SUCCEEDED(m_document->get_parseError(error.put())) && error)
            error->get_reason(text.put());
        reason = text.text();
        while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r'))
            reason.pop_back();
        if (reason.empty())
            reason = "the file holds no XML document";
        return false;
    }

    void reset(const std::string& rootName) override {
        if (!m_document)
            return;
        VARIANT_BOOL loaded = VARIANT_FALSE;
        Bstr xml("<" + rootName + "/>");
        // loadXML replaces the whole document, so for the root "configuration" the result is just
        // "<configuration/>"; earlier comments and elements are gone.
        m_document->loadXML(xml.get(), &loaded);
    }

    std::string rootName() const override {
        ComPtr<IXMLDOMElement> root;
        if (!m_document || FAILED(m_document->get_documentElement(root.put())) || !root)
            return {};
        Bstr name;
        root->get_tagName(name.put());
        return name.text();
    }

    std::optional<std::string> attribute(const std::string& element,
                                         const std::string& name) const override {
        ComPtr<IXMLDOMElement> child;
        if (!firstChild(element, child))
            return std::nullopt;
        VARIANT value;
        ::VariantInit(&value);
        Bstr attributeName(name);
        // A missing attribute comes back as something other than a BSTR and becomes none, while an
        // attribute that is present but empty gives an empty string.
        if (FAILED(child->getAttribute(attributeName.get(), &value)) || value.vt != VT_BSTR) {
            ::VariantClear(&value);
            return std::nullopt;
        }
        std::string text = value.bstrVal
                               ? Narrow(std::wstring(value.bstrVal, ::SysStringLen(value.bstrVal)))
                               : std::string();
        ::VariantClear(&value);
        return text;
    }

    void putChild(const std::string& element, const Attributes& attributes) override {
        ComPtr<IXMLDOMElement> root;
        if (!m_document || FAILED(m_document->get_documentElement(root.put())) || !root)
            return;
        ComPtr<IXMLDOMElement> fresh;
        if (!makeElement(element, attributes, fresh))
            return;
        ComPtr<IXMLDOMElement> old;
        ComPtr<IXMLDOMNode> placed;
        // Replacing the old element in place keeps its position among comments and sibling
        // elements; the node returned through placed is released at the end of scope.
        if (firstChild(element, old)) {
            root->replaceChild(fresh.get(), old.get(), placed.put());
        } else {
            root->appendChild(fresh.get(), placed.put());
        }
    }

    void appendChildOf(const std::string& parent, const std::string& child,
                       const Attributes& attributes) override {
        ComPtr<IXMLDOMElement> outer;
        ComPtr<IXMLDOMElement> fresh;
        if (!firstChild(parent, outer) || !makeElement(child, attributes, fresh))
            return;
        ComPtr<IXMLDOMNode> placed;
        outer->appendChild(fresh.get(), placed.put());
    }

    std::vector<Attributes> childrenOf(const std::string& parent,
                                       const std::string& child) const override {
        std::vector<Attributes> found;
        ComPtr<IXMLDOMElement> outer;
        if (!firstChild(parent, outer))
            return found;
        // The child name is used as a selection pattern relative to the outer element, so a plain
        // name picks that element's direct children of that name in document order.
        Bstr pattern(child);
        ComPtr<IXMLDOMNodeList> inner;
        long count = 0;
        if (FAILED(outer->selectNodes(pattern.get(), inner.put())) || !inner ||
            FAILED(inner->get_length(&count)))
            return found;
        for (long i = 0; i < count; ++i) {
            ComPtr<IXMLDOMNode> node;
            ComPtr<IXMLDOMNamedNodeMap> map;
            long attributeCount = 0;
            // A node whose attributes cannot be read is skipped, so found can hold fewer entries
            // than count.
            if (FAILED(inner->get_item(i, node.put())) || !node ||
                FAILED(node->get_attributes(map.put())) || !map ||
                FAILED(map->get_length(&attributeCount)))
                continue;
            // An element with no attributes still adds one empty entry, so entries stay matched to
            // elements.
            Attributes& attributes = found.emplace_back();
            for (long j = 0; j < attributeCount; ++j) {
                ComPtr<IXMLDOMNode> attribute;
                if (FAILED(map->get_item(j, attribute.put())) || !attribute)
                    continue;
                Bstr name;
                Bstr value;
                attribute->get_nodeName(name.put());
                attribute->get_text(value.put());
                attributes.emplace_back(name.text(), value.text());
            }
        }
        return found;
    }

    std::string text() const override {
        Bstr xml;
        if (m_document)
            m_document->get_xml(xml.put());
        // The DOM hands out the document as UTF-16, made UTF-8 here, whatever encoding the file
        // declared.
        std::string utf8 = xml.text();
        DeclareUtf8(utf8);
        return utf8;
    }

private:
    void create() {
        CLSID clsid{};
        HRESULT result = ::CLSIDFromProgID(L"MSXML.DOMDocument", &clsid);
        if (SUCCEEDED(result))
            result = ::CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument,
                                        reinterpret_cast<void**>(m_document.put()));
        // The status code is printed as eight upper-case hexadecimal digits of its unsigned value,
        // and the document pointer is cleared so every later call sees no document.
        if (FAILED(result) || !m_document) {
            char code[16];
            std::snprintf(code, sizeof code, "%08lX", static_cast<unsigned long>(result));
            m_creationError = std::string("Failed to create IXMLDOMDocument. Reason Code: ") + code;
            m_document.reset();
            return;
        }
        // With async off, load returns only after parsing is complete. Validation and external
        // resolution are switched off, so no DTD is checked and no external entity is fetched.
        m_document->put_async(VARIANT_FALSE);
        m_document->put_validateOnParse(VARIANT_FALSE);
        m_document->put_resolveExternals(VARIANT_FALSE);
    }

    // A new element, not yet placed, with these attributes in order.
    bool makeElement(const std::string& name, const Attributes& attributes,
                     ComPtr<IXMLDOMElement>& fresh) const {
        Bstr tag(name);
        if (!m_document || FAILED(m_document->createElement(tag.get(), fresh.put())) || !fresh)
            return false;
        for (const auto& [attributeName, value] : attributes) {
            VARIANT text;
            ::VariantInit(&text);
            text.vt = VT_BSTR;
            text.bstrVal = ::SysAllocString(Widen(value).c_str());
            Bstr nameText(attributeName);
            // Attributes are set in the given order; a repeated name overwrites the value set
            // earlier on the same element.
            fresh->setAttribute(nameText.get(), text);
            ::VariantClear(&text);
        }
        return true;
    }

    // Assumes m_document is present; only load calls it, after checking that.
    bool rootElement() const {
        ComPtr<IXMLDOMElement> root;
        return SUCCEEDED(m_document->get_documentElement(root.put())) && root;
    }

    // The root's first child element with this name.
    bool firstChild(const std::string& name, ComPtr<IXMLDOMElement>& found) const {
        ComPtr<IXMLDOMElement> root;
        if (!m_document || FAILED(m_document->get_documentElement(root.put())) || !root)
            return false;
        // A plain name as a pattern selects the first child element of that name.
        Bstr pattern(name);
        ComPtr<IXMLDOMNode> node;
        if (FAILED(root->selectSingleNode(pattern.get(), node.put())) || !node)
            return false;
        // The query asks for the element interface, so a selected node that is not an element
        // counts as not found.
        return SUCCEEDED(
            node->QueryInterface(IID_IXMLDOMElement, reinterpret_cast<void**>(found.put())));
    }

    // Null when creation failed; each public method checks it, either directly or through
    // firstChild or makeElement.
    ComPtr<IXMLDOMDocument> m_document;
    std::optional<std::string> m_creationError;
    bool m_uninitialize = false;
};

}  // namespace

// Each call makes a new document with its own COM initialisation, so callers must check
// creationError before they use it.
std::unique_ptr<ConfigDocument> MakeConfigDocument() {
    return std::make_unique<MsxmlDocument>();
}

}  // namespace holvane
