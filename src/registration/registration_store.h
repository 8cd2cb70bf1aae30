#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/report_sink.h"
#include "job/nc_job.h"
#include "registration/located_points.h"
#include "settings/app_config.h"

namespace holvane {

// Which drill file a saved registration belongs to: the same path, size and modification time.
struct DrillFileStamp {
    std::string path;           // as the window opened it, UTF-8
    std::uintmax_t size = 0;    // bytes
    std::int64_t modified = 0;  // last write, in the file system clock's ticks
    bool operator==(const DrillFileStamp&) const = default;
};

// The stamp of the drill file at path; none when the file cannot be examined.
std::optional<DrillFileStamp> StampDrillFile(const std::string& path);

// One located pad as saved: its record by position in the job, the record's position as read
// from the file (to check that it is the same record), and the machine's readout over it.
struct SavedPad {
    std::size_t record = 0;  // index in NCJob::coords(), file order
    Point file;              // NCCoord::fileX, fileY
    Point machine;           // the readout, machine units
    bool operator==(const SavedPad&) const = default;
};

// A registration as the settings file keeps it.
struct SavedRegistration {
    DrillFileStamp file;
    bool flipped = false;              // the drawing's mirror when the pads were located
    double rotation = 0.0;             // the drawing's turn then, degrees
    bool solved = false;               // the mapping in force was fitted to located pads
    Matrix3 matrix = kIdentityMatrix;  // the mapping in force
    std::vector<SavedPad> pads;
    bool operator==(const SavedRegistration&) const = default;
};

// The registration of job, read from stamp's drill file, with the drawing turned by rotation
// and mirrored by flipped, for saving.
SavedRegistration SnapshotRegistration(const Registration& registration, const NCJob& job,
                                       const DrillFileStamp& stamp, bool flipped, double rotation);

// Writes saved as the first /configuration/Registration of the file at path, one Pad element
// inside it per pad, keeping everything else, as SaveConfig does. Returns true when saved.
bool SaveRegistration(const SavedRegistration& saved, const ReportSink& sink,
                      const std::string& path = kConfigFileName);

// Reads the first /configuration/Registration of the file at path when it belongs to the drill
// file stamp (same path, size and modification time) and every pad is a record of job at the
// position it was read from; otherwise none. A Registration element of stamp's file whose pads
// or numbers do not fit job is reported to sink as one line.
std::optional<SavedRegistration> LoadRegistration(const DrillFileStamp& stamp, const NCJob& job,
                                                  const ReportSink& sink,
                                                  const std::string& path = kConfigFileName);

// Puts saved's pads back into registration, pads of job (which LoadRegistration checked),
// fitting the mapping again with the registration's fit options. The drawing must lie as it
// did when they were located (saved.flipped, saved.rotation).
void RestoreRegistration(Registration& registration, const SavedRegistration& saved,
                         const NCJob& job);

}  // namespace holvane
