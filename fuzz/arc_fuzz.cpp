// libFuzzer target: routed arcs. An input starting with a byte below 0x80 is the body of a
// drill file in route mode with the router down, after a preamble (units and number format)
// the byte chooses (the seeds in fuzz/seeds/arc start with the digits 0 to 3 for that); its
// lines are meant to be G02/G03 moves with X, Y, I, J and A words. Any other input is the
// numbers of one arc, given straight to the arc code. Nothing may crash, hang or leak; every
// point must be finite, every arc must end where it says, and no arc or file may make more
// points than its bound.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "job/arc.h"
#include "job/nc_drill_reader.h"

namespace {

void Check(bool condition) {
    if (!condition)
        std::abort();
}

void FuzzFile(const std::uint8_t* data, std::size_t size) {
    static constexpr std::string_view kPreambles[] = {
        "M48\nMETRIC\n%\nG00X0Y0\nM15\n",
        "M48\nINCH,TZ\n%\nG00X0Y0\nM15\n",
        "M48\nMETRIC,LZ,000.000\n%\nG00X0Y0\nM15\n",
        "M48\n;FILE_FORMAT=2:4\nINCH,LZ\n%\nG00X0Y0\nM15\n",
    };
    std::string text(kPreambles[data[0] % std::size(kPreambles)]);
    text.append(reinterpret_cast<const char*>(data) + 1, size - 1);
    holvane::NCJob job;
    holvane::NCDrillReader reader([](std::string_view) {});
    reader.readText(job, text);
    std::size_t lines = 1;
    for (const char c : text)
        lines += c == '\n' || c == '\r';
    for (const holvane::NCCoord* record : job.coords())
        Check(std::isfinite(record->x) && std::isfinite(record->y));
    // A line makes two records at most (a slot), besides arcs and repeats with their bounds.
    constexpr std::size_t kMostRepeated = 1'000'000;
    Check(job.coords().size() <=
          2 * lines + holvane::NCDrillReader::kMaxArcPointsPerFile + kMostRepeated);
}

void FuzzArc(const std::uint8_t* data, std::size_t size) {
    double numbers[8] = {};
    std::memcpy(numbers, data + 1, std::min(size - 1, sizeof numbers));
    const holvane::ArcPoint start = {numbers[0], numbers[1]};
    const holvane::ArcPoint end = {numbers[2], numbers[3]};
    const holvane::ArcPoint centre = {numbers[4], numbers[5]};
    const bool byRadius = data[0] & 1;
    const bool clockwise = data[0] & 2;
    double tolerance = std::fabs(numbers[7]);
    if (!std::isfinite(tolerance) || tolerance < 1e-9)
        tolerance = 0.001;
    const int maxPoints = 1 + (data[0] >> 2 & 0x1F) * 200;
    const std::optional<double> radius =
        byRadius ? std::optional<double>(numbers[6]) : std::nullopt;
    const holvane::ArcPath arc =
        holvane::ArcToPoints(start, end, clockwise, radius, centre, tolerance, maxPoints);
    Check(!arc.points.empty() && arc.points.size() <= static_cast<std::size_t>(maxPoints));
    Check(std::memcmp(&arc.points.back(), &end, sizeof end) == 0);
    if (std::isfinite(start.x) && std::isfinite(start.y) && std::isfinite(end.x) &&
        std::isfinite(end.y)) {
        for (const holvane::ArcPoint& point : arc.points)
            Check(std::isfinite(point.x) && std::isfinite(point.y));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    if (data[0] < 0x80) {
        FuzzFile(data, size);
    } else {
        FuzzArc(data, size);
    }
    return 0;
}
