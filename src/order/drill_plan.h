#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "job/nc_job.h"
#include "order/travel.h"

namespace holvane {

// A routed path or a slot as the file has it, cut in that direction: the route records from
// first to last (records between them that are left out of the program do not count). A path
// whose first record is already a cut starts where the record written before it stands
// (approach), as it does in file order.
struct RoutePiece {
    std::uint32_t first = 0;
    std::uint32_t last = 0;
    std::int64_t approach = -1;  // the record the path starts from, or -1: it starts at first
};

// The work of one tool change: drill hits, then whole routed paths. Indices into the job's
// records (NCJob::coords).
struct ToolGroup {
    const NCTool* tool = nullptr;   // the tool changed to; null before any tool selection
    std::uint32_t firstRecord = 0;  // the first record of that tool in the file
    std::vector<std::uint32_t> hits;
    std::vector<RoutePiece> pieces;
};

// The drill hits (when drill) and route records (when route) of job by tool diameter: tools of
// equal diameter make one group, named by the one that comes first in the file. Records read
// before any tool selection come first, then the groups by ascending diameter (a diameter that
// is not a number last). Inside a group, hits and paths keep file order. No value when a cut
// starts before any record, as its path has no point to start from.
std::optional<std::vector<ToolGroup>> GroupByDiameter(const NCJob& job, bool drill, bool route);

// Orders each group's hits, then its paths by their start points, for short travel
// (ShortOpenPath): the first wherever suits it (from the end nearer from), each after it near
// where the one before ended. Hits or paths keep file order when that travels no further. Then
// the hits of groups that follow one another with no routed path between them are shortened as
// one path (ShortenAcrossGroups), so that each group ends where the next is best begun. A job
// that would travel further than with file order inside its groups (GroupsTravel) keeps file
// order. positions holds the machine point of every record of the job, by index, in program
// units.
void OrderGroups(std::vector<ToolGroup>& groups, std::span<const PlanePoint> positions,
                 PlanePoint from, TravelMetric metric);

// The travel through the groups in their order, from the first hit or path to the last: to each
// hit, to the start of each path and from the end of each path onwards.
double GroupsTravel(const std::vector<ToolGroup>& groups, std::span<const PlanePoint> positions,
                    TravelMetric metric);

// Where the piece starts and ends, by positions.
PlanePoint PieceStart(const RoutePiece& piece, std::span<const PlanePoint> positions);
PlanePoint PieceEnd(const RoutePiece& piece, std::span<const PlanePoint> positions);

}  // namespace holvane
