// libFuzzer target: any bytes as Config.xml, loaded and saved again. Loading must keep what
// it cannot read; saving must either write a file that loads back to the same record or
// leave the file as it was (a malformed file is kept as a copy beside it first).

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "settings/app_config.h"
#include "settings/controller_settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string path =
        "/tmp/holvane-settings-fuzz-" + std::to_string(::getpid()) + ".xml";
    {
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    holvane::AppConfig record;
    holvane::LoadConfig(
        record, [](std::string_view) {}, path);
    (void)holvane::LoadControllerSettings([](std::string_view) {}, path);
    if (holvane::SaveConfig(
            record, [](std::string_view) {}, path)) {
        holvane::AppConfig again;
        std::size_t reports = 0;
        holvane::LoadConfig(
            again, [&reports](std::string_view) { ++reports; }, path);
        // Numbers come back rounded to six digits, everything else exactly.
        if (reports != 0 || again.cannedCode != record.cannedCode ||
            again.initString != record.initString || again.metric != record.metric ||
            again.cannedDrill != record.cannedDrill ||
            again.routeStepping != record.routeStepping || again.order != record.order)
            std::abort();
    }
    std::remove(path.c_str());
    // Saving keeps a malformed file as path.bad (then .bad.1, ...); remove the copies so that
    // every input starts alike.
    for (int n = 0;; ++n) {
        const std::string copy = path + ".bad" + (n == 0 ? std::string() : "." + std::to_string(n));
        if (std::remove(copy.c_str()) != 0)
            break;
    }
    return 0;
}
