#include <pugixml.hpp>

#include <cstdio>
#include <sstream>
#include <string>
#include <string_view>

#include "base/file_io.h"
#include "settings/config_document.h"

namespace holvane {
namespace {

// Settings files are small; one this large is something else.
constexpr std::size_t kLargestSettingsFile = std::size_t{64} << 20;

bool ReadInAnotherEncoding(const std::string& xml) {
    pugi::xml_document probe;
    const pugi::xml_parse_result result =
        probe.load_buffer(xml.data(), xml.size(), pugi::parse_minimal);
    return result.encoding != pugi::encoding_utf8;
}

class PugixmlDocument : public ConfigDocument {
public:
    bool load(const std::string& path, std::string& reason) override {
        auto fail = [&](std::string why) {
            m_document.reset();
            m_converted = false;
            reason = std::move(why);
            return false;
        };
        // Only a regular file is read, and only up to a bound: a FIFO would wait for ever, a
        // device never end, and pugixml would take a folder for a file of nonsense size.
        const ReadableFile opened = OpenForReading(path);
        if (!opened.file) {
            if (opened.error == kIsADirectory)
                return fail("It is a folder, not a file");
            return fail(opened.error == kNotARegularFile ? "It " + opened.error : opened.error);
        }
        std::string bytes;
        char buffer[65536];
        std::size_t got = 0;
        while ((got = std::fread(buffer, 1, sizeof buffer, opened.file.get())) > 0) {
            if (bytes.size() + got > kLargestSettingsFile) {
                return fail("It is larger than " + std::to_string(kLargestSettingsFile >> 20) +
                            " MB, too large for a settings file");
            }
            bytes.append(buffer, got);
        }
        if (std::ferror(opened.file.get()))
            return fail("It could not be read");
        // Comments and the declaration are kept so that saving writes them back.
        const pugi::xml_parse_result result =
            m_document.load_buffer(bytes.data(), bytes.size(), pugi::parse_full);
        if (!result)
            reason = result.description();
        // pugixml turns a file in UTF-16, UTF-32 or Latin-1 into UTF-8 as it reads it; bytes of
        // a file in an encoding it does not know pass through untouched.
        m_converted = result && result.encoding != pugi::encoding_utf8;
        return static_cast<bool>(result);
    }
    void reset(const std::string& rootName) override {
        m_converted = false;
        m_document.reset();
        m_document.append_child(rootName.c_str());
    }
    std::string rootName() const override { return m_document.document_element().name(); }
    std::optional<std::string> attribute(const std::string& element,
                                         const std::string& name) const override {
        const pugi::xml_attribute found =
            m_document.document_element().child(element.c_str()).attribute(name.c_str());
        if (!found)
            return std::nullopt;
        return std::string(found.value());
    }
    void putChild(const std::string& element, const Attributes& attributes) override {
        pugi::xml_node root = m_document.document_element();
        pugi::xml_node fresh;
        if (pugi::xml_node old = root.child(element.c_str())) {
            fresh = root.insert_child_before(element.c_str(), old);
            root.remove_child(old);
        } else {
            fresh = root.append_child(element.c_str());
        }
        for (const auto& [name, value] : attributes)
            fresh.append_attribute(name.c_str()).set_value(value.c_str());
    }
    void appendChildOf(const std::string& parent, const std::string& child,
                       const Attributes& attributes) override {
        pugi::xml_node outer = m_document.document_element().child(parent.c_str());
        if (!outer)
            return;
        pugi::xml_node fresh = outer.append_child(child.c_str());
        for (const auto& [name, value] : attributes)
            fresh.append_attribute(name.c_str()).set_value(value.c_str());
    }
    std::vector<Attributes> childrenOf(const std::string& parent,
                                       const std::string& child) const override {
        std::vector<Attributes> found;
        const pugi::xml_node outer = m_document.document_element().child(parent.c_str());
        for (const pugi::xml_node inner : outer.children(child.c_str())) {
            Attributes& attributes = found.emplace_back();
            for (const pugi::xml_attribute attribute : inner.attributes())
                attributes.emplace_back(attribute.name(), attribute.value());
        }
        return found;
    }
    std::string text() const override {
        std::ostringstream out;
        m_document.save(out, "\t", pugi::format_default | pugi::format_no_declaration,
                        pugi::encoding_utf8);
        std::string xml = out.str();
        // The text is written in UTF-8, so its declaration says so when the file was read from
        // another encoding, and also when the reader ignored a declaration that saving brings to
        // the front (bytes before it that pugixml dropped): read again, that declaration would
        // turn the same bytes into other text.
        if (m_converted || ReadInAnotherEncoding(xml)) {
            DeclareUtf8(xml);
            // A declaration too garbled to mend is left out: without one, the text is UTF-8.
            constexpr std::string_view kDeclaration = "<?xml";
            while (ReadInAnotherEncoding(xml) &&
                   xml.compare(0, kDeclaration.size(), kDeclaration) == 0) {
                const std::size_t end = xml.find("?>");
                xml.erase(0, end == std::string::npos ? xml.size() : end + 2);
                if (!xml.empty() && xml[0] == '\n')
                    xml.erase(0, 1);
            }
        }
        return xml;
    }

private:
    pugi::xml_document m_document;
    bool m_converted = false;  // read from another encoding into UTF-8
};

}  // namespace

std::unique_ptr<ConfigDocument> MakeConfigDocument() {
    return std::make_unique<PugixmlDocument>();
}

}  // namespace holvane
