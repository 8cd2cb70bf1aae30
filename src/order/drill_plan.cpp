#include "order/drill_plan.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <unordered_map>

#include "base/memory.h"
#include "order/open_path.h"

namespace holvane {
namespace {

// Tools in the order their groups are drilled: none first, then ascending diameter, a diameter
// that is not a number last; equal diameters in the order the file brings them.
bool DrilledBefore(const NCTool* a, const NCTool* b) {
    if (!a || !b)
        return a == nullptr && b != nullptr;
    const bool aNumber = !std::isnan(a->diameter);
    const bool bNumber = !std::isnan(b->diameter);
    if (aNumber != bNumber)
        return aNumber;
    return aNumber && a->diameter < b->diameter;
}

bool SameGroup(const NCTool* a, const NCTool* b) {
    if (!a || !b)
        return a == b;
    return a == b || a->diameter == b->diameter;
}

}  // namespace

PlanePoint PieceStart(const RoutePiece& piece, std::span<const PlanePoint> positions) {
    return positions[piece.approach >= 0 ? static_cast<std::size_t>(piece.approach) : piece.first];
}

PlanePoint PieceEnd(const RoutePiece& piece, std::span<const PlanePoint> positions) {
    return positions[piece.last];
}

std::optional<std::vector<ToolGroup>> GroupByDiameter(const NCJob& job, bool drill, bool route) {
    const std::vector<NCCoord*>& records = job.coords();

    // The tools in use, each with its first record, in file order.
    struct Use {
        const NCTool* tool;
        std::uint32_t first;
    };
    std::vector<Use> uses;
    std::unordered_map<const NCTool*, std::size_t> useOf;
    const NCTool* lastTool = nullptr;
    bool anyUse = false;
    for (std::uint32_t i = 0; i < records.size(); ++i) {
        const NCCoord& record = *records[i];
        if (IsRoute(record) ? !route : !drill)
            continue;
        if (anyUse && record.tool == lastTool)
            continue;
        anyUse = true;
        lastTool = record.tool;
        if (useOf.emplace(record.tool, uses.size()).second)
            uses.push_back({record.tool, i});
    }
    std::vector<std::size_t> byDiameter(uses.size());
    for (std::size_t i = 0; i < uses.size(); ++i)
        byDiameter[i] = i;
    std::stable_sort(byDiameter.begin(), byDiameter.end(), [&uses](std::size_t a, std::size_t b) {
        return DrilledBefore(uses[a].tool, uses[b].tool);
    });
    std::vector<ToolGroup> groups;
    std::vector<std::size_t> groupOfUse(uses.size());
    for (const std::size_t u : byDiameter) {
        if (groups.empty() || !SameGroup(groups.back().tool, uses[u].tool) ||
            (uses[u].tool && std::isnan(uses[u].tool->diameter)))
            groups.push_back({uses[u].tool, uses[u].first, {}, {}});
        groupOfUse[u] = groups.size() - 1;
    }
    // Room for each group's hits at once: a million hits would otherwise be copied as they grow.
    {
        std::vector<std::size_t> hits(groups.size(), 0);
        const NCTool* tool = nullptr;
        std::size_t group = 0;
        bool known = false;
        for (const NCCoord* record : records) {
            if (!drill || IsRoute(*record))
                continue;
            if (!known || record->tool != tool) {
                known = true;
                tool = record->tool;
                group = groupOfUse[useOf.at(tool)];
            }
            ++hits[group];
        }
        for (std::size_t g = 0; g < groups.size(); ++g)
            ReserveHugePages(groups[g].hits, hits[g]);
    }

    // Records left out are passed over as if the file did not have them: a cut goes on from
    // the record written before it, as it does in file order.
    std::int64_t previous = -1;
    std::size_t group = 0;
    bool inPiece = false;  // the record written before belongs to the open piece
    for (std::uint32_t i = 0; i < records.size(); ++i) {
        const NCCoord& record = *records[i];
        const NCRoute* point = AsRoute(&record);
        if (point ? !route : !drill)
            continue;
        if (previous < 0 || record.tool != lastTool) {
            lastTool = record.tool;
            group = groupOfUse[useOf.at(record.tool)];
            inPiece = false;
        }
        ToolGroup& into = groups[group];
        if (!point) {
            into.hits.push_back(i);
            inPiece = false;
        } else if (!point->toolDown) {
            into.pieces.push_back({i, i, -1});
            inPiece = true;
        } else if (inPiece) {
            into.pieces.back().last = i;
        } else {
            if (previous < 0)
                return std::nullopt;
            into.pieces.push_back({i, i, previous});
            inPiece = true;
        }
        previous = i;
    }
    return groups;
}

double GroupsTravel(const std::vector<ToolGroup>& groups, std::span<const PlanePoint> positions,
                    TravelMetric metric) {
    double length = 0.0;
    std::optional<PlanePoint> at;
    auto go = [&](PlanePoint to) { length += TravelDistance(at.value_or(to), to, metric); };
    for (const ToolGroup& group : groups) {
        for (const std::uint32_t hit : group.hits) {
            go(positions[hit]);
            at = positions[hit];
        }
        for (const RoutePiece& piece : group.pieces) {
            go(PieceStart(piece, positions));
            at = PieceEnd(piece, positions);
        }
    }
    return length;
}

void OrderGroups(std::vector<ToolGroup>& groups, std::span<const PlanePoint> positions,
                 PlanePoint from, TravelMetric metric) {
    // As the file has them, for the comparison at the end.
    const std::vector<ToolGroup> inFile = groups;
    std::size_t jobSize = 0;
    for (const ToolGroup& group : groups)
        jobSize += group.hits.size() + group.pieces.size();
    PlanePoint at = from;
    // Where the machine stands before the first move is not known: the first path may start
    // wherever suits it, and the travel to it does not count.
    bool freeStart = true;
    std::vector<PlanePoint> points;

    // Groups whose hits follow one another with no routed path between them make a run: it ends
    // with a group that has paths, or with the last group. Once each group's hits are ordered
    // from where the one before ended, a run's hits are shortened as one path, so that each
    // group ends where the next is best begun; the groups' own searches then leave part of
    // their perturbation rounds to it.
    // By group: its run's first group, one past its last, and whether it is shortened as one.
    std::vector<std::size_t> runBegin(groups.size()), runEnd(groups.size());
    std::vector<char> jointRun(groups.size(), 0);
    for (std::size_t begin = 0; begin < groups.size();) {
        std::size_t end = begin;
        std::size_t withHits = 0, hits = 0;
        for (;;) {
            withHits += groups[end].hits.empty() ? 0 : 1;
            hits += groups[end].hits.size();
            if (!groups[end++].pieces.empty() || end == groups.size())
                break;
        }
        const bool joint =
            withHits > 1 && hits <= kLargestGroupedPath && jobSize <= kLargestGroupedPath;
        for (std::size_t g = begin; g < end; ++g) {
            runBegin[g] = begin;
            runEnd[g] = end;
            jointRun[g] = joint ? 1 : 0;
        }
        begin = end;
    }
    PlanePoint runFrom = at;
    bool runFreeStart = freeStart;
    auto shortenRun = [&](std::size_t begin, std::size_t end) {
        std::vector<PlanePoint> runPoints;
        std::vector<std::uint32_t> runGroup, runOrder, runHits;
        for (std::size_t g = begin; g < end; ++g) {
            for (const std::uint32_t hit : groups[g].hits) {
                runOrder.push_back(static_cast<std::uint32_t>(runPoints.size()));
                runPoints.push_back(positions[hit]);
                runGroup.push_back(static_cast<std::uint32_t>(g - begin));
                runHits.push_back(hit);
            }
        }
        const std::vector<std::uint32_t> shorter = ShortenAcrossGroups(
            runPoints, runGroup, runOrder, runFrom, metric, runFreeStart, jobSize);
        std::size_t i = 0;
        for (std::size_t g = begin; g < end; ++g) {
            for (std::uint32_t& hit : groups[g].hits)
                hit = runHits[shorter[i++]];
        }
        at = runPoints[shorter.back()];
    };

    for (std::size_t g = 0; g < groups.size(); ++g) {
        ToolGroup& group = groups[g];
        if (runBegin[g] == g) {
            runFrom = at;
            runFreeStart = freeStart;
        }
        if (!group.hits.empty()) {
            points.clear();
            ReserveHugePages(points, group.hits.size());
            for (const std::uint32_t hit : group.hits)
                points.push_back(positions[hit]);
            const std::vector<std::uint32_t> order =
                ShortOpenPath(points, at, metric, freeStart, jobSize,
                              jointRun[g] ? 1.0 - kAcrossGroupsShare : 1.0);
            auto travel = [&](auto pointAt) {
                double length = 0.0;
                PlanePoint travelAt = freeStart ? pointAt(0) : at;
                for (std::size_t i = 0; i < points.size(); ++i) {
                    length += TravelDistance(travelAt, pointAt(i), metric);
                    travelAt = pointAt(i);
                }
                return length;
            };
            if (travel([&](std::size_t i) { return points[order[i]]; }) <
                travel([&](std::size_t i) { return points[i]; })) {
                std::vector<std::uint32_t> hits;
                ReserveHugePages(hits, order.size());
                for (const std::uint32_t i : order)
                    hits.push_back(group.hits[i]);
                group.hits = std::move(hits);
            }
            at = positions[group.hits.back()];
            freeStart = false;
        }
        // At a run's last group, the run is shortened as one before that group's paths are
        // ordered from where its hits now end.
        if (runEnd[g] == g + 1 && jointRun[g])
            shortenRun(runBegin[g], g + 1);
        if (group.pieces.empty())
            continue;
        points.clear();
        for (const RoutePiece& piece : group.pieces)
            points.push_back(PieceStart(piece, positions));
        const std::vector<std::uint32_t> order =
            ShortOpenPath(points, at, metric, freeStart, jobSize);
        // The travel between paths runs from the end of one to the start of the next.
        auto travel = [&](auto pieceAt) {
            double length = 0.0;
            PlanePoint travelAt = freeStart ? PieceStart(pieceAt(0), positions) : at;
            for (std::size_t i = 0; i < group.pieces.size(); ++i) {
                const RoutePiece& piece = pieceAt(i);
                length += TravelDistance(travelAt, PieceStart(piece, positions), metric);
                travelAt = PieceEnd(piece, positions);
            }
            return length;
        };
        if (travel([&](std::size_t i) { return group.pieces[order[i]]; }) <
            travel([&](std::size_t i) { return group.pieces[i]; })) {
            std::vector<RoutePiece> pieces(order.size());
            for (std::size_t i = 0; i < order.size(); ++i)
                pieces[i] = group.pieces[order[i]];
            group.pieces = std::move(pieces);
        }
        at = PieceEnd(group.pieces.back(), positions);
        freeStart = false;
    }
    // A job whose hits and paths travel further so than as the file has them inside the same
    // groups keeps the file's order.
    if (GroupsTravel(groups, positions, metric) > GroupsTravel(inFile, positions, metric))
        groups = inFile;
}

}  // namespace holvane
