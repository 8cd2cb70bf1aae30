/*
 * Saves and restores the located pads of one drill file through the settings file. StampDrillFile
 * identifies the file by its path, size and write time. SnapshotRegistration turns a Registration
 * into record indices and readouts, and SaveRegistration writes that as a Registration element
 * with Pad children. LoadRegistration accepts a saved element only when the stamp matches and
 * every pad is still the record at the saved file position. RestoreRegistration then hands the
 * pads back to Registration::restore, which fits the mapping again.
 */
#include "registration/registration_store.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <set>

#include "base/number_text.h"
#include "settings/attribute_values.h"
#include "settings/config_file.h"

namespace holvane {
namespace {

constexpr const char* kElement = "Registration";
constexpr const char* kPad = "Pad";

// Builds the path from UTF-8 bytes, so non-ASCII names are not read in the platform's narrow
// encoding.
std::filesystem::path Utf8Path(const std::string& text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string Flag(bool value) {
    return value ? "True" : "False";
}

// Accepts "True" or "False" in any letter case with blanks around them; anything else is
// unreadable.
std::optional<bool> ReadFlag(const std::optional<std::string>& text) {
    if (!text)
        return std::nullopt;
    const std::string upper = ToUpperAscii(std::string(TrimBlanks(*text)));
    if (upper == "TRUE" || upper == "FALSE")
        return upper == "TRUE";
    return std::nullopt;
}

std::optional<double> ReadNumber(std::string_view text) {
    double value = 0.0;
    if (!ParseWholeDecimal(TrimBlanks(text), value))
        return std::nullopt;
    return value;
}

// Expects exactly six comma-separated numbers, the top two rows of the matrix in row order; the
// bottom row is always rebuilt as 0, 0, 1.
std::optional<Matrix3> ReadMatrix(const std::optional<std::string>& text) {
    if (!text)
        return std::nullopt;
    std::string_view rest = *text;
    double values[6];
    for (int i = 0; i < 6; ++i) {
        const std::size_t comma = rest.find(',');
        // Every number but the sixth must be followed by a comma, and the sixth by none. "1,0,0"
        // fails at its third number, which has no comma after it, and a seventh value fails at the
        // sixth.
        if ((comma == std::string_view::npos) != (i == 5))
            return std::nullopt;
        const std::optional<double> value = ReadNumber(rest.substr(0, comma));
        if (!value)
            return std::nullopt;
        values[i] = *value;
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
    return Matrix3{
        {{values[0], values[1], values[2]}, {values[3], values[4], values[5]}, {0.0, 0.0, 1.0}}};
}

// The record's position as read, within what writing and reading the number can change.
bool SamePosition(double saved, double read) {
    // The allowed difference scales with the size of the number. A read value of 2.5 allows
    // 2.5e-9, and any value below 1 allows 1e-9.
    return std::fabs(saved - read) <= 1e-9 * std::max(1.0, std::fabs(read));
}

// The pads of the element, checked against job; none when one is unreadable or not the record
// it names.
std::optional<std::vector<SavedPad>> ReadPads(const ConfigDocument& document, const NCJob& job) {
    std::vector<SavedPad> pads;
    std::set<std::size_t> records;
    for (const ConfigDocument::Attributes& attributes : document.childrenOf(kElement, kPad)) {
        const auto record = ReadInteger<std::size_t>(FindAttribute(attributes, "record"));
        std::optional<double> numbers[4];
        const char* names[4] = {"fileX", "fileY", "machineX", "machineY"};
        for (int i = 0; i < 4; ++i) {
            if (const auto text = FindAttribute(attributes, names[i]))
                numbers[i] = ReadNumber(*text);
        }
        // A missing, out-of-range or repeated record, or one pad beyond kMaxPoints, rejects the
        // whole set rather than dropping that pad.
        if (!record || *record >= job.coords().size() || !records.insert(*record).second ||
            pads.size() >= Registration::kMaxPoints)
            return std::nullopt;
        for (const auto& number : numbers) {
            if (!number)
                return std::nullopt;
        }
        const NCCoord& coord = *job.coords()[*record];
        // The record index alone is not trusted: the record's file position must still match the
        // saved one.
        if (!SamePosition(*numbers[0], coord.fileX) || !SamePosition(*numbers[1], coord.fileY))
            return std::nullopt;
        pads.push_back({*record, {*numbers[0], *numbers[1]}, {*numbers[2], *numbers[3]}});
    }
    return pads;
}

}  // namespace

std::optional<DrillFileStamp> StampDrillFile(const std::string& path) {
    const std::filesystem::path file = Utf8Path(path);
    std::error_code error;
    // The error_code overloads report failure through error instead of throwing, so a vanished
    // file simply gives no stamp.
    if (!std::filesystem::is_regular_file(file, error))
        return std::nullopt;
    const std::uintmax_t size = std::filesystem::file_size(file, error);
    if (error)
        return std::nullopt;
    const std::filesystem::file_time_type modified = std::filesystem::last_write_time(file, error);
    if (error)
        return std::nullopt;
    // The write time is kept as nanoseconds since the file clock's epoch, so a comparison sees
    // changes finer than a second.
    const auto ticks =
        std::chrono::duration_cast<std::chrono::nanoseconds>(modified.time_since_epoch());
    return DrillFileStamp{path, size, static_cast<std::int64_t>(ticks.count())};
}

SavedRegistration SnapshotRegistration(const Registration& registration, const NCJob& job,
                                       const DrillFileStamp& stamp, bool flipped, double rotation) {
    SavedRegistration saved;
    saved.file = stamp;
    saved.flipped = flipped;
    saved.rotation = rotation;
    saved.solved = registration.solved();
    // An unsolved registration saves the identity, not whatever matrix happens to be in force.
    saved.matrix = registration.solved() ? registration.boardToMachine() : kIdentityMatrix;
    const std::vector<NCCoord*>& coords = job.coords();
    for (const LocatedPoint& point : registration.locatedPoints()) {
        const auto it = std::find(coords.begin(), coords.end(), point.coord);
        // A located point whose record is not in job is left out of the saved pads.
        if (it == coords.end())
            continue;
        // The record is saved as its index in coords(), which is also how ReadPads finds it again.
        saved.pads.push_back({static_cast<std::size_t>(it - coords.begin()),
                              {point.coord->fileX, point.coord->fileY},
                              {point.machineX, point.machineY}});
    }
    return saved;
}

bool SaveRegistration(const SavedRegistration& saved, const ReportSink& sink,
                      const std::string& path) {
    const Matrix3& m = saved.matrix;
    std::string matrix;
    // Only six of the nine entries are written, matching what ReadMatrix expects.
    for (const double value : {m[0][0], m[0][1], m[0][2], m[1][0], m[1][1], m[1][2]}) {
        if (!matrix.empty())
            matrix += ',';
        matrix += FormatShortest(value);
    }
    ConfigElement element{kElement,
                          {{"file", saved.file.path},
                           {"size", std::to_string(saved.file.size)},
                           {"modified", std::to_string(saved.file.modified)},
                           {"flipped", Flag(saved.flipped)},
                           {"rotation", FormatShortest(saved.rotation)},
                           {"solved", Flag(saved.solved)},
                           {"matrix", matrix}},
                          {}};
    for (const SavedPad& pad : saved.pads) {
        element.children.push_back({kPad,
                                    {{"record", std::to_string(pad.record)},
                                     {"fileX", FormatShortest(pad.file.x)},
                                     {"fileY", FormatShortest(pad.file.y)},
                                     {"machineX", FormatShortest(pad.machine.x)},
                                     {"machineY", FormatShortest(pad.machine.y)}}});
    }
    return SaveConfigElement(element, sink, path);
}

std::optional<SavedRegistration> LoadRegistration(const DrillFileStamp& stamp, const NCJob& job,
                                                  const ReportSink& sink, const std::string& path) {
    const std::unique_ptr<ConfigDocument> document = ReadConfigDocument(path);
    if (!document)
        return std::nullopt;
    auto value = [&](const char* name) { return document->attribute(kElement, name); };
    // An element saved for another path is not an error, so it is passed over without a report.
    if (value("file") != stamp.path)
        return std::nullopt;
    auto report = [&](const std::string& why) {
        if (sink)
            sink("Registration of '" + stamp.path + "' not restored: " + why);
        return std::nullopt;
    };
    SavedRegistration saved;
    saved.file.path = stamp.path;
    const auto size = ReadInteger<std::uintmax_t>(value("size"));
    const auto modified = ReadInteger<std::int64_t>(value("modified"));
    if (!size || !modified)
        return report("the saved file size or time is not readable");
    saved.file.size = *size;
    saved.file.modified = *modified;
    // The same path with a different size or time is reported, because pads located on the old
    // contents would be wrong.
    if (!(saved.file == stamp))
        return report("the file changed since its pads were located");
    const auto flipped = ReadFlag(value("flipped"));
    const auto solved = ReadFlag(value("solved"));
    // A missing rotation attribute counts as unreadable, like a bad number.
    const auto rotation = value("rotation") ? ReadNumber(*value("rotation")) : std::nullopt;
    const auto matrix = ReadMatrix(value("matrix"));
    if (!flipped || !solved || !rotation || !matrix)
        return report("the saved mapping is not readable");
    saved.flipped = *flipped;
    saved.solved = *solved;
    saved.rotation = *rotation;
    saved.matrix = *matrix;
    std::optional<std::vector<SavedPad>> pads = ReadPads(*document, job);
    if (!pads)
        return report("the saved pads are not records of the file as it reads now");
    saved.pads = std::move(*pads);
    return saved;
}

void RestoreRegistration(Registration& registration, const SavedRegistration& saved,
                         const NCJob& job) {
    std::vector<LocatedPoint> points;
    for (const SavedPad& pad : saved.pads) {
        // A second bounds check, so a SavedPad built elsewhere with a bad record is skipped rather
        // than indexed.
        if (pad.record < job.coords().size())
            points.push_back({pad.machine.x, pad.machine.y, job.coords()[pad.record]});
    }
    registration.restore(std::move(points), saved.matrix, saved.solved);
}

}  // namespace holvane
