// libFuzzer target: any bytes as a drill file. The reader must not crash, hang or leak, and
// everything it made must be sound.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "job/nc_drill_reader.h"
#include "job/reading_summary.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    holvane::NCJob job;
    holvane::NCDrillReader reader([](std::string_view) {});
    reader.readText(job, std::string_view(reinterpret_cast<const char*>(data), size));
    for (const holvane::NCCoord* record : job.coords()) {
        if (!std::isfinite(record->x) || !std::isfinite(record->y))
            std::abort();
    }
    (void)holvane::ReadingLine(job);
    (void)holvane::BoardSizeWarning(job);
    return 0;
}
