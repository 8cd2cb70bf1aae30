/*
 * Reduces a settings file's text to its top two levels: whether it has a declaration, comments
 * outside the root, the root's name and attributes, and the root's direct children in order.
 * OutlineOf scans the text with one regular expression, tracking element depth from opening,
 * closing and self-closing tags, and uses XmlAttributes to split each tag's attributes. It matches
 * tags, comments and processing instructions only; text content is skipped.
 */
#pragma once

#include <regex>
#include <string>
#include <utility>
#include <vector>

namespace holvane::test {

// What a saved settings file holds at the top: enough to check its shape without an XML
// library of the platform's (the tests run against pugixml on Linux and MSXML on Windows).
struct XmlOutline {
    // One direct child of the root: an element or a comment.
    struct Item {
        bool comment = false;
        std::string name;  // the element's name, or the comment's text
        std::vector<std::pair<std::string, std::string>> attributes;
        // Set when any element is found one level further down inside this child.
        bool hasChildren = false;
    };
    bool declaration = false;
    // Counts comments met at depth 0, outside the root element.
    int commentsBeforeRoot = 0;
    std::string rootName;
    std::vector<std::pair<std::string, std::string>> rootAttributes;
    std::vector<Item> children;  // the root's direct children, in order

    // Comments appear as "#" followed by their text, so a comment reading "x" shows as "#x" and
    // never equals an element name.
    std::vector<std::string> childNames() const {
        std::vector<std::string> names;
        for (const Item& item : children)
            names.push_back(item.comment ? "#" + item.name : item.name);
        return names;
    }
    // Returns the first element child with this name, skipping comments, or null. The pointer
    // stays valid only while children is not changed.
    const Item* first(const std::string& name) const {
        for (const Item& item : children)
            if (!item.comment && item.name == name)
                return &item;
        return nullptr;
    }
};

// Only double-quoted values match; each name and value is taken as written, without decoding
// entities.
inline std::vector<std::pair<std::string, std::string>> XmlAttributes(const std::string& text) {
    static const std::regex attribute(R"re(([\w:.-]+)\s*=\s*"([^"]*)")re");
    std::vector<std::pair<std::string, std::string>> pairs;
    for (std::sregex_iterator it(text.begin(), text.end(), attribute), end; it != end; ++it)
        pairs.emplace_back((*it)[1], (*it)[2]);
    return pairs;
}

inline XmlOutline OutlineOf(const std::string& text) {
    // Alternatives: a comment (group 1 its text), a processing instruction such as the
    // declaration, or a tag with group 2 the closing slash, group 3 the name, group 4 the
    // attribute text and group 5 a self-closing slash.
    static const std::regex token(
        R"re(<!--([\s\S]*?)-->|<\?[\s\S]*?\?>|<(/?)([\w:.-]+)((?:\s+[\w:.-]+\s*=\s*"[^"]*")*)\s*(/?)>)re");
    XmlOutline outline;
    // Number of elements open at the current point; 0 outside the root and 1 inside it.
    int depth = 0;
    for (std::sregex_iterator it(text.begin(), text.end(), token), end; it != end; ++it) {
        const std::smatch& m = *it;
        // Any "<?...?>" sets the flag, wherever it stands in the text.
        if (m.str(0).rfind("<?", 0) == 0) {
            outline.declaration = true;
        } else if (m[1].matched) {
            if (depth == 0)
                ++outline.commentsBeforeRoot;
            // Only comments directly inside the root become children; deeper ones are skipped.
            if (depth == 1)
                outline.children.push_back({true, m.str(1), {}, false});
        } else if (m.str(2) == "/") {
            // A closing tag leaves one element, e.g. "</configuration>" takes depth from 1 back to
            // 0.
            --depth;
        } else {
            const bool empty = m.str(5) == "/";
            // An opening tag at depth 0 is the root.
            if (depth == 0) {
                outline.rootName = m.str(3);
                outline.rootAttributes = XmlAttributes(m.str(4));
            } else if (depth == 1) {
                outline.children.push_back({false, m.str(3), XmlAttributes(m.str(4)), false});
            } else if (depth == 2 && !outline.children.empty()) {
                outline.children.back().hasChildren = true;
            }
            // A self-closing tag opens nothing, so "<Controller port=\"6000\"/>" adds a child and
            // leaves depth at 1.
            if (!empty)
                ++depth;
        }
    }
    return outline;
}

}  // namespace holvane::test
