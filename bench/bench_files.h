#pragma once

#include <cstdio>
#include <string>

// Synthetic drill texts for the benchmarks, the shapes gen-drill writes.
namespace holvane::bench {

// A metric leading-zeros file with eight tools and the given number of hits. The hits lie on
// a jittered 1.27 mm grid, row after row in alternating directions, each tool a band of rows:
// as a CAM tool orders them, so the travel from one hit to the next is short.
inline std::string MakeDrillText(int hits) {
    std::string text = "M48\nMETRIC,LZ\n";
    for (int tool = 1; tool <= 8; ++tool) {
        text += 'T';
        text += std::to_string(tool);
        text += "C0.8\n";
    }
    text += "%\n";
    unsigned seed = 12345;
    int columns = 1;
    while (columns * columns < hits)
        ++columns;
    const int perTool = hits / 8 + 1;
    for (int i = 0; i < hits; ++i) {
        if (i % perTool == 0) {
            text += 'T';
            text += std::to_string(i / perTool + 1);
            text += '\n';
        }
        seed = seed * 1103515245u + 12345u;
        const int row = i / columns;
        const int column = row % 2 == 0 ? i % columns : columns - 1 - i % columns;
        const unsigned x = 100 + static_cast<unsigned>(column) * 127 + (seed >> 8) % 20;
        const unsigned y = 100 + static_cast<unsigned>(row) * 127 + (seed >> 4) % 20;
        char line[32];
        std::snprintf(line, sizeof line, "X%06uY%06u\n", x, y);
        text += line;
    }
    return text + "M30\n";
}

}  // namespace holvane::bench
