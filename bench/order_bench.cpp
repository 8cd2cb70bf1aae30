// order-bench: how short and how fast the shortest drilling order is, and what it saves.
//
//   order-bench [--corpus FOLDER] [--only TEXT] [--no-synthetic]
//
// For every file with hits of the team's corpus of real drill files (tests/job/corpus_table.h;
// skipped when the folder is not there; --only keeps the files whose path holds TEXT) and for
// the synthetic boards of 10k, 100k and 1M hits (bench/bench_files.h), orders the drill hits
// alone (as a program without its routed paths) and prints:
//   file, shortest  the travel from the first hit to the last in file order and in the
//                   shortest order, as a percentage over a lower bound of the shortest order's
//                   travel (bound says which): the shortest order itself where every tool group
//                   has at most 20 hits ("exact"), else, up to 5,000 hits, the Held-Karp bound
//                   of a path through the groups one after the other ("held-karp"), and never
//                   less than the sum of each group's own bound and of the shortest step from
//                   each group to the next ("tree" where that sum is all there is);
//   in_groups       the shortest order's travel inside the tool groups over the sum of the
//                   groups' own bounds (a path through one group from anywhere: it leaves out
//                   that each group starts where the one before ended);
//   order_s         the processor time of the ordering (grouping included), best of 3 runs.
// A group's own bound is the Held-Karp bound of an open path through it (groups of up to 5,000
// hits) or its minimum spanning tree (larger ones), all computed here. Then the machine time of
// the corpus's programs, as holvane-gcode --estimate gives it: as in the file, in the shortest
// order, and in the shortest order with a 1 mm retract height.

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "bench/bench_files.h"
#include "bench/path_bound.h"
#include "bench/spanning_tree.h"
#include "gcode/gcode_program.h"
#include "gcode/program_estimate.h"
#include "job/nc_drill_reader.h"
#include "job/nc_job.h"
#include "order/drill_plan.h"
#include "tests/job/corpus_table.h"

namespace {

using namespace holvane;

// Groups up to this size get the Held-Karp bound; larger ones their spanning tree.
constexpr std::size_t kHeldKarpLimit = 5000;

double ProcessorSeconds() {
    return static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
}

// Millimetres, so that every board reads in one unit.
std::vector<PlanePoint> Positions(const NCJob& job) {
    const double scale = job.fileMetric ? 1.0 : 25.4;
    std::vector<PlanePoint> positions;
    positions.reserve(job.coords().size());
    for (const NCCoord* record : job.coords())
        positions.push_back({record->x * scale, record->y * scale});
    return positions;
}

double Travel(const std::vector<std::uint32_t>& hits, const std::vector<PlanePoint>& at) {
    double length = 0.0;
    for (std::size_t i = 1; i < hits.size(); ++i)
        length += TravelDistance(at[hits[i - 1]], at[hits[i]], TravelMetric::Euclidean);
    return length;
}

// The shortest step between a point of one set and a point of the other.
double ClosestStep(const std::vector<PlanePoint>& a, const std::vector<PlanePoint>& b) {
    double best = std::numeric_limits<double>::infinity();
    for (const PlanePoint& p : a) {
        for (const PlanePoint& q : b)
            best = std::min(best, TravelDistance(p, q, TravelMetric::Euclidean));
    }
    return best;
}

struct Figures {
    int hits = 0;
    int groups = 0;
    double groupBound = 0.0;   // the groups' bounds
    double bound = 0.0;        // and the shortest step from each group to the next
    double fileTravel = 0.0;   // from the first hit to the last, file order
    double groupTravel = 0.0;  // inside the groups, shortest order
    double shortTravel = 0.0;  // from the first hit to the last, shortest order
    double seconds = 0.0;
    const char* boundKind = "tree";  // what gave the board's bound: exact, held-karp or tree
};

Figures Measure(const NCJob& job, int runs) {
    Figures f;
    const std::vector<PlanePoint> at = Positions(job);
    std::vector<std::uint32_t> fileHits;
    for (std::uint32_t i = 0; i < job.coords().size(); ++i) {
        if (!IsRoute(*job.coords()[i]))
            fileHits.push_back(i);
    }
    f.hits = static_cast<int>(fileHits.size());
    f.fileTravel = Travel(fileHits, at);
    if (!GroupByDiameter(job, true, false))
        return f;
    f.seconds = std::numeric_limits<double>::infinity();
    std::vector<ToolGroup> groups;
    for (int run = 0; run < runs; ++run) {
        const double start = ProcessorSeconds();
        groups = *GroupByDiameter(job, true, false);
        OrderGroups(groups, at, PlanePoint{}, TravelMetric::Euclidean);
        f.seconds = std::min(f.seconds, ProcessorSeconds() - start);
    }
    std::vector<std::uint32_t> shortHits;
    std::vector<PlanePoint> before;
    std::vector<std::vector<PlanePoint>> board;
    for (const ToolGroup& group : groups) {
        if (group.hits.empty())
            continue;
        ++f.groups;
        const double travel = Travel(group.hits, at);
        f.groupTravel += travel;
        shortHits.insert(shortHits.end(), group.hits.begin(), group.hits.end());
        std::vector<PlanePoint> points;
        for (const std::uint32_t hit : group.hits)
            points.push_back(at[hit]);
        f.groupBound += points.size() <= kHeldKarpLimit ? bench::HeldKarpPathBound(points, travel)
                                                        : bench::SpanningTree(points).weight();
        if (!before.empty())
            f.bound += ClosestStep(before, points);
        before = points;
        board.push_back(std::move(points));
    }
    f.bound += f.groupBound;
    f.shortTravel = Travel(shortHits, at);
    // The whole board's bound: the shortest order itself where each group is small enough to
    // find it, otherwise the Held-Karp bound of all its groups at once.
    if (const std::optional<double> exact = bench::ExactGroupsPath(board)) {
        f.bound = std::max(f.bound, *exact);
        f.boundKind = "exact";
    } else if (board.size() > 1 && f.hits <= static_cast<int>(kHeldKarpLimit)) {
        const double heldKarp = bench::HeldKarpGroupsBound(board, f.shortTravel);
        if (heldKarp > f.bound) {
            f.bound = heldKarp;
            f.boundKind = "held-karp";
        }
    }
    if (std::string_view(f.boundKind) == "tree" && f.groups == 1 &&
        f.hits <= static_cast<int>(kHeldKarpLimit))
        f.boundKind = "held-karp";
    return f;
}

std::string OverBound(double travel, double bound) {
    char text[32];
    if (bound <= 0.0) {
        std::snprintf(text, sizeof text, "%s", travel <= 0.0 ? "0.0%" : "-");
    } else {
        std::snprintf(text, sizeof text, "%.2f%%", 100.0 * (travel / bound - 1.0));
    }
    return text;
}

void PrintRow(const std::string& name, const Figures& f) {
    std::printf("%-48s %8d %6d %9s %9s %9s %9.3f %s\n", name.c_str(), f.hits, f.groups,
                OverBound(f.fileTravel, f.bound).c_str(), OverBound(f.shortTravel, f.bound).c_str(),
                OverBound(f.groupTravel, f.groupBound).c_str(), f.seconds, f.boundKind);
    std::fflush(stdout);
}

// The machine time of the corpus's programs under one set of settings.
struct MachineTime {
    const char* name;
    AppConfig settings;
    ProgramMotion motion;  // summed over the boards
    double seconds = 0.0;
    const char* boundKind = "tree";  // what gave the board's bound: exact, held-karp or tree
};

void AddProgram(const NCJob& job, MachineTime& total) {
    const ProgramBuild build = BuildGCodeProgram(job, total.settings, true, true, "board", {});
    if (build.refusal)
        return;
    total.motion.holes += build.motion.holes;
    total.motion.toolChanges += build.motion.toolChanges;
    total.motion.rapidXY += build.motion.rapidXY;
    total.motion.rapidZ += build.motion.rapidZ;
    total.motion.plunge += build.motion.plunge;
    total.seconds += EstimateSeconds(build.motion, total.settings);
}

}  // namespace

int main(int argc, char** argv) {
    std::filesystem::path corpus =
        std::filesystem::path(HOLVANE_SOURCE_DIR) / ".." / "shared" / "corpus" / "drill";
    std::string only;
    bool synthetic = true;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--corpus" && i + 1 < argc) {
            corpus = argv[++i];
        } else if (arg == "--only" && i + 1 < argc) {
            only = argv[++i];
        } else if (arg == "--no-synthetic") {
            synthetic = false;
        } else {
            std::fprintf(stderr,
                         "usage: order-bench [--corpus FOLDER] [--only TEXT] [--no-synthetic]\n");
            return 2;
        }
    }
    AppConfig shortest;
    shortest.order = DrillOrder::Shortest;
    AppConfig retract = shortest;
    retract.retract = 1.0;
    MachineTime totals[] = {{"as in file", AppConfig(), {}, 0.0},
                            {"shortest", shortest, {}, 0.0},
                            {"shortest, retract 1 mm", retract, {}, 0.0}};

    std::printf("%-48s %8s %6s %9s %9s %9s %9s %s\n", "board", "hits", "groups", "file", "shortest",
                "in_groups", "order_s", "bound");
    if (std::filesystem::exists(corpus)) {
        for (const test::CorpusFile& file : test::kCorpus) {
            if (std::string(file.path).find(only) == std::string::npos)
                continue;
            NCJob job;
            if (!NCDrillReader(nullptr).readFile(job, (corpus / file.path).string()) ||
                job.holeCount() == 0)
                continue;
            PrintRow(file.path, Measure(job, 3));
            for (MachineTime& total : totals)
                AddProgram(job, total);
        }
        std::printf(
            "\ncorpus programs at 1500 mm/min rapids, 60 s a tool change (10 mm clearance, "
            "-2.6 mm deep, 120 mm/min plunge):\n");
        for (const MachineTime& total : totals) {
            std::printf(
                "%-24s %6d holes %4d tool changes  rapid XY %8.2f m  rapid Z %8.2f m  "
                "plunge %7.2f m  %6.2f h (%.1f%% of file order)\n",
                total.name, total.motion.holes, total.motion.toolChanges,
                total.motion.rapidXY / 1000, total.motion.rapidZ / 1000, total.motion.plunge / 1000,
                total.seconds / 3600, 100.0 * total.seconds / totals[0].seconds);
        }
        std::printf("\n");
    }
    for (const int hits : {10'000, 100'000, 1'000'000}) {
        if (!synthetic)
            break;
        NCJob job;
        NCDrillReader(nullptr).readText(job, bench::MakeDrillText(hits));
        PrintRow("synthetic " + std::to_string(hits), Measure(job, 3));
    }
    return 0;
}
