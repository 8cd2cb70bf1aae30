#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace holvane {

// The few XML DOM operations the settings file needs: pugixml on Linux, the platform's
// MSXML DOM on Windows. Comments, a declaration and other elements survive a load and save.
class ConfigDocument {
public:
    using Attributes = std::vector<std::pair<std::string, std::string>>;

    virtual ~ConfigDocument() = default;
    // Why the document could not be made at all, with the system's status code; none when it
    // was made.
    virtual std::optional<std::string> creationError() const { return std::nullopt; }
    // Loads the file at path, in the encoding its byte order mark or declaration names (UTF-8
    // when neither does). On failure returns false with the parser's description.
    virtual bool load(const std::string& path, std::string& reason) = 0;
    // Makes this a fresh document holding only an empty root element.
    virtual void reset(const std::string& rootName) = 0;
    // The root element's name, empty when there is none.
    virtual std::string rootName() const = 0;
    // An attribute of the root's first child element named element; none when either is
    // missing.
    virtual std::optional<std::string> attribute(const std::string& element,
                                                 const std::string& name) const = 0;
    // Puts a new element with these attributes, in order, in the place of the root's first
    // child element of that name, or last under the root when there is none.
    virtual void putChild(const std::string& element, const Attributes& attributes) = 0;
    // Appends an element named child with these attributes, in order, inside the root's first
    // child element named parent; nothing when there is no such element.
    virtual void appendChildOf(const std::string& parent, const std::string& child,
                               const Attributes& attributes) = 0;
    // The attributes of each element named child inside the root's first child element named
    // parent, elements and attributes in document order; empty when there are none.
    virtual std::vector<Attributes> childrenOf(const std::string& parent,
                                               const std::string& child) const = 0;
    // The whole document as UTF-8 text; a declaration that names an encoding names UTF-8, so
    // a file read in another encoding is written back as UTF-8 and says so.
    virtual std::string text() const = 0;
};

// The platform's document.
std::unique_ptr<ConfigDocument> MakeConfigDocument();

// Makes the encoding that the XML declaration at the start of xml names, if it names one,
// "UTF-8"; anything else of xml stays as it is.
void DeclareUtf8(std::string& xml);

}  // namespace holvane
