/*
 * Reads and rewrites the shared settings document one element at a time. ReadConfigDocument
 * returns a loaded document only when its root is kConfigRoot. SaveConfigElement loads the file,
 * or starts a fresh root when loading fails, swaps in one element with its children, and replaces
 * the file with the document's text.
 */
#include "settings/config_file.h"

#include "base/file_io.h"
#include "settings/app_config.h"

namespace holvane {

std::unique_ptr<ConfigDocument> ReadConfigDocument(const std::string& path) {
    std::unique_ptr<ConfigDocument> document = MakeConfigDocument();
    std::string reason;
    if (document->creationError() || !document->load(path, reason) ||
        document->rootName() != kConfigRoot)
        return nullptr;
    return document;
}

bool SaveConfigElement(const ConfigElement& element, const ReportSink& sink,
                       const std::string& path) {
    auto fail = [&](const std::string& cause) {
        if (sink)
            sink("Failed to save configuration file '" + path + "': " + cause);
        return false;
    };
    const std::unique_ptr<ConfigDocument> document = MakeConfigDocument();
    if (const auto error = document->creationError())
        return fail(*error);
    std::string reason;
    // Any load failure, including a missing file, starts over from an empty root named
    // kConfigRoot, so the root check below passes.
    if (!document->load(path, reason))
        document->reset(kConfigRoot);
    const std::string root = document->rootName();
    if (root != kConfigRoot)
        return fail("its root element is '" + root + "', not '" + kConfigRoot + "'");
    document->putChild(element.name, element.attributes);
    // The children are added after putChild, because appendChildOf does nothing when the parent
    // element is missing.
    for (const auto& [name, attributes] : element.children)
        document->appendChildOf(element.name, name, attributes);
    const std::string error = ReplaceFileAtomically(path, document->text());
    if (!error.empty())
        return fail(error);
    return true;
}

}  // namespace holvane
