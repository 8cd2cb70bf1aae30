/*
 * Describes, for each file of a shared corpus of drill files, what a correct read must yield, and
 * derives two of those checks and each test's name from a read job. Each CorpusFile row in kCorpus
 * gives the units, tool and hole counts, slot and path runs, the first record's position, and an
 * optional reason why the file cannot be read right. CountRouteRuns walks a job's records once and
 * sorts each run of cutting points into a slot or a routed path. CorpusTestName turns a row's path
 * into the name of its parameterised test.
 */
#pragma once

#include <cctype>
#include <cmath>
#include <string>

#include "job/nc_job.h"

namespace holvane::test {

// One file of the shared corpus and how it reads: units, counts, and the first record's
// position (NAN without records). The values agree with SOURCES.md of the corpus and, for
// every file gerbv reads right, with gerbv's hole positions; files that do not carry their
// number format are read with Allegro's nc_param.txt beside them or the plausible guess. A
// known file cannot be read right at all; its reason says why.
struct CorpusFile {
    // Relative to the corpus directory; the corpus test joins it to HOLVANE_CORPUS_DIR and skips
    // the row when the file is not there.
    const char* path;
    // Compared with the job's fileMetric: the units the job keeps, not any units the file switches
    // to later.
    bool metric;
    // Compared with the job's toolCount(), the tools the reader accepted as defined.
    int tools;
    // Compared with the job's holeCount(); route points are not counted here.
    int holes;
    // Expected slots from CountRouteRuns: cutting runs whose first point shares its source line
    // with the record before it.
    int slots;
    // Expected paths from CountRouteRuns: every other cutting run.
    int paths;
    // Position of record 0, checked to within 1e-9; NAN means the file yields no records, and then
    // neither coordinate is checked.
    double firstX;
    double firstY;
    // Null for files that read right; otherwise the reason, which the test records as a property,
    // and none of the row's values is checked.
    const char* known;
};

// Cut runs among the route points: a slot is a single cut from a point of the same line (a
// G85 slot); every other run of cutting points is a routed path.
struct RouteRuns {
    // Both counters start at zero, so a job without cutting points yields 0 slots and 0 paths.
    int slots = 0;
    int paths = 0;
};

inline RouteRuns CountRouteRuns(const NCJob& job) {
    RouteRuns runs;
    // Null before the first record, so a run that begins at record 0 has no line to share and
    // counts as a path.
    const NCCoord* previous = nullptr;
    bool previousDown = false;
    for (const NCCoord* record : job.coords()) {
        // A record of any other type casts to null and counts as tool up, so a drilled hole
        // between two cutting points splits them into two runs.
        const auto* point = dynamic_cast<const NCRoute*>(record);
        const bool down = point && point->toolDown;
        // Only a change from not cutting to cutting starts a run; each further tool-down point
        // extends the current run.
        if (down && !previousDown) {
            // The record before the run may be of any kind; only its line number is compared with
            // the run's first point.
            if (previous && previous->line == record->line) {
                ++runs.slots;
            } else {
                ++runs.paths;
            }
        }
        // Updated on every record, including hits, so the next step compares against the record
        // immediately before it.
        previousDown = down;
        previous = record;
    }
    return runs;
}

// gtest allows only letters, digits and underscores in a parameter name, so every other character
// becomes '_', e.g. "kicad/mchck.drl" gives "kicad_mchck_drl". The cast to unsigned char keeps
// std::isalnum defined for bytes above 127.
inline std::string CorpusTestName(const CorpusFile& file) {
    std::string name;
    for (const char* c = file.path; *c; ++c)
        name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    return name;
}

// clang-format off
inline const CorpusFile kCorpus[] = {
    {"_synthetic/gerbonara_altium-old-composite-drill.txt", false, 3, 12, 0, 0, 10, 0, nullptr},
    {"_synthetic/gerbv_test-drill-leading-zero-1.exc", false, 1, 3, 0, 0, -0.1, 3, nullptr},
    {"_synthetic/gerbv_test-drill-repeat-1.exc", false, 1, 37, 0, 0, 0, 0, nullptr},
    {"_synthetic/gerbv_test-drill-slot-drilled-g85.exc", false, 1, 0, 0, 0, NAN, NAN, "hand-made test whose header is never closed (no % or M95), so the body stays header"},
    {"_synthetic/gerbv_test-drill-trailing-zero-1.exc", false, 1, 3, 0, 0, -0.1, 3, nullptr},
    {"_synthetic/tracespace_arc-route.drl", false, 1, 0, 0, 0, 0, 0, nullptr},
    {"altium/Altium_file_format_inch.drl", false, 7, 2, 0, 0, 1.875, 0.35, nullptr},
    {"altium/LimeSDR-QPCIe_1v2-RoundHoles.TXT", true, 12, 4255, 0, 0, 23.65, 15.9755, nullptr},
    {"altium/LimeSDR-QPCIe_1v2-SlotHoles.TXT", true, 2, 0, 0, 3, 185.225, 94.95, nullptr},
    {"altium/PIC18F14K50.TXT", false, 5, 40, 0, 0, 3.185, 2.8071, nullptr},
    {"altium/SE_SG_IF_V2.TXT", false, 10, 427, 0, 0, 1.52, 0.455, nullptr},
    {"cadence/08_057494d/08_057494d.rou", false, 0, 0, 0, 4, 2.91, 1.12, nullptr},
    {"cadence/08_057494d/ncdrill-1-4.drl", false, 6, 287, 0, 0, 0.445, 0.02, nullptr},
    {"cadence/arena_12-12_v6_L1-L6.drl", true, 5, 859, 0, 0, -108.128, -12.014, nullptr},
    {"cadence/minnowmax/MinnowMax_RevA1_NCDRILL.drl", false, 15, 1991, 0, 0, 1.305, 1.845, nullptr},
    {"cadence/minnowmax/MinnowMax_RevA1_NCROUTE.rou", false, 0, 0, 0, 9, 0.0499, 2.54705, nullptr},
    {"cadence/thruhole.tap", false, 3, 13, 0, 0, 0.225, 0.23, nullptr},
    {"diptrace/case1.drl", false, 9, 103, 0, 0, -1.8204, 1.5551, nullptr},
    {"diptrace/keyboard.drl", false, 6, 106, 0, 0, 0.6937, 2.5687, nullptr},
    {"diptrace/mainboard.drl", false, 13, 168, 0, 0, 2.6814, 1.1188, nullptr},
    {"diptrace/panel.drl", true, 7, 73, 0, 0, 43.98, 38.42, nullptr},
    {"eagle/BusPirate-v3.6a-SSOP.drd", false, 6, 107, 0, 0, 0.7536, 0.4995, nullptr},
    {"eagle/LilyTiny.drills.xln", false, 2, 16, 0, 0, 1.8333, 0.85, nullptr},
    {"eagle/MyRollerShutter_rfm_1-3.TXT", false, 9, 108, 0, 0, 0.486, 1.709, nullptr},
    {"eagle/aaduino-v2.drills.xln", false, 3, 70, 0, 0, 0.2143, 0.2293, nullptr},
    {"eagle/arduino-uno.drd", false, 6, 169, 0, 0, 1.691, 1.081, nullptr},
    {"eagle/core.TXT", false, 3, 92, 0, 0, 0.1743, 0.1155, nullptr},
    {"eagle/drill_1_16.xln", true, 6, 20, 0, 0, 3.81, 57.15, nullptr},
    {"eagle/drills.xln", true, 2, 39, 0, 0, 25.679, 9.449, nullptr},
    {"eagle/freeduino.drd", false, 9, 176, 0, 0, 0.3824, 0.7716, nullptr},
    {"eagle/mixtape.TXT", false, 8, 85, 0, 0, 0.7003, 0.2682, nullptr},
    {"eagle/ncdrill.DRD", false, 5, 36, 0, 0, 0.925, 0.4064, nullptr},
    {"easyeda/Drill_PTH_Through_Pro2.2.47.DRL", true, 3, 40, 16, 0, -6.2464, 1.77672, nullptr},
    {"easyeda/Drill_PTH_Through_v6.5.44.DRL", true, 5, 36, 2, 0, 27.947, 49.488, nullptr},
    {"easyeda/Gerber_Drill_NPTH_v6.4.19.DRL", false, 1, 4, 0, 0, 1.5607, 0.7, nullptr},
    {"easyeda/Gerber_Drill_PTH_v6.4.19.DRL", false, 5, 94, 0, 0, 1.11, 1.9, nullptr},
    {"easyeda/Gerber_Drill_PTH_v6.4.7.DRL", true, 7, 722, 0, 0, 39.751, 17.78, nullptr},
    {"fritzing/combined.txt", true, 7, 482, 0, 0, 19.018, 3.481, nullptr},
    {"fritzing/detector_drill.txt", false, 4, 31, 0, 0, 0.1488, 1.0223, nullptr},
    {"geda/controller.plated-drill.cnc", false, 4, 267, 0, 0, 1.1, 1.3, nullptr},
    {"geda/controller.unplated-drill.cnc", false, 1, 10, 0, 0, 0.325, 2.675, nullptr},
    {"geda/hellboard.plated-drill.cnc", false, 1, 360, 0, 0, 0.0665, 2.35, nullptr},
    {"geda/numpres.pcb.output_plated-drill.grb", false, 4, 85, 0, 0, 3.07, 2.01, nullptr},
    {"geda/numpres.pcb.output_unplated-drill.grb", false, 4, 0, 0, 0, NAN, NAN, nullptr},
    {"geda/power-art.xln", false, 7, 88, 0, 0, 2.8031, 7.81, nullptr},
    {"kicad/D1MiniGSR-PTH.drl", true, 2, 20, 0, 0, 109.22, -161.1, nullptr},
    {"kicad/ESP32-PoE_Rev_B-PTH.drl", false, 9, 237, 4, 0, 4.3797, -5.8088, nullptr},
    {"kicad/ESP32-PoE_Rev_M-NPTH.drl", true, 5, 13, 0, 0, 5.476, 13.908, nullptr},
    {"kicad/ESP32-PoE_Rev_M-PTH.drl", true, 9, 289, 0, 6, 0.909, 66.137, nullptr},
    {"kicad/Flashpads-NPTH.drl", true, 2, 4, 0, 0, 23.07, -59.013, nullptr},
    {"kicad/Flashpads-PTH.drl", true, 6, 60, 0, 16, 73.114, -67.536, nullptr},
    {"kicad/chibi_2024.drl", false, 8, 342, 0, 0, 2.1142, -3.2126, nullptr},
    {"kicad/clockblock-NPTH.drl", false, 2, 18, 0, 0, 1.475, 3.65, nullptr},
    {"kicad/clockblock.drl", false, 5, 206, 0, 0, 0.16, 2.18, nullptr},
    {"kicad/dht22-adapter.drl", false, 1, 3, 0, 0, 5.7322, -3.235, nullptr},
    {"kicad/example_board-NPTH.drl", false, 0, 0, 0, 0, NAN, NAN, nullptr},
    {"kicad/example_board-PTH.drl", false, 1, 3, 0, 0, 0.9, -0.45, nullptr},
    {"kicad/mchck.drl", true, 3, 73, 0, 0, 41.7, -51.7, nullptr},
    {"kicad/milldrilldiatest.drl", true, 10, 10, 0, 0, 120, -90, nullptr},
    {"kicad/multivibrator.drl", true, 2, 22, 3, 0, 86.36, -72.39, nullptr},
    {"kicad/nrfmicro-PTH.drl", false, 4, 75, 0, 4, 0.8787, -1.0551, nullptr},
    {"kicad/project-controller.drl", true, 4, 117, 0, 0, 3.75, 38, nullptr},
    {"kicad/testCNC-NPTH.drl", true, 0, 0, 0, 0, NAN, NAN, nullptr},
    {"librepcb/test_project_DRILLS-NPTH.drl", true, 4, 8, 0, 9, 92, 70, nullptr},
    {"librepcb/test_project_DRILLS-PTH.drl", true, 8, 21, 0, 5, 10, 32, nullptr},
    {"mentor/80101_0125_F200_ContourPlated.ncd", false, 4, 0, 0, 9, 0.0674, 2.303, nullptr},
    {"mentor/80101_0125_F200_ThruHoleNonPlated.ncd", false, 3, 4, 0, 0, 2.1449, 2.675, nullptr},
    {"mentor/80101_0125_F200_ThruHolePlated.ncd", false, 9, 1941, 0, 0, 3.5319, 0.0615, nullptr},
    {"mentor/jj1.drl", true, 2, 0, 0, 3, 2.55, 80, nullptr},
    {"mentor/lasmo_ContourPlated.ncd", true, 4, 0, 0, 9, 120.759, 9.56, nullptr},
    {"mentor/lasmo_ThruHolePlated.ncd", true, 4, 294, 0, 0, 19.827, 3.803, nullptr},
    {"mentor/nollezappare_ThruHolePlated.ncd", true, 6, 94, 0, 0, 40.5, 6.27, nullptr},
    {"p-cad/ZXINET.DRL", true, 11, 353, 0, 0, 26, 438.4, nullptr},
    {"pads/Drill.drl", false, 9, 606, 0, 0, 1.095, 1.056, nullptr},
    {"target3001/IRNASIoTbank1.2.Drill", true, 8, 436, 0, 0, 12.815, 47.095, nullptr},
    {"unknown/ekf2_drill0.exc", false, 19, 2704, 0, 0, 6.9724, 1.0689, nullptr},
    {"unknown/ekf2_drill1.exc", false, 19, 16, 0, 0, 2.3268, 1.7868, nullptr},
    {"unknown/ekf2_drill20.exc", false, 19, 202, 0, 0, 3.579, 2.607, nullptr},
    {"upverter/design_export.drl", true, 7, 63, 0, 0, -33.975, 29.575, nullptr},
};
// clang-format on

}  // namespace holvane::test
