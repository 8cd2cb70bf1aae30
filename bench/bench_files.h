#pragma once

#include <cstdio>
#include <string>

// Synthetic drill texts for the benchmarks, the shapes gen-drill writes.
namespace holvane::bench {

// A metric leading-zeros file with eight tools and the given number of hits.
inline std::string MakeDrillText(int hits) {
    std::string text = "M48\nMETRIC,LZ\n";
    for (int tool = 1; tool <= 8; ++tool) {
        text += 'T';
        text += std::to_string(tool);
        text += "C0.8\n";
    }
    text += "%\n";
    unsigned seed = 12345;
    const int perTool = hits / 8 + 1;
    for (int i = 0; i < hits; ++i) {
        if (i % perTool == 0) {
            text += 'T';
            text += std::to_string(i / perTool + 1);
            text += '\n';
        }
        seed = seed * 1103515245u + 12345u;
        char line[32];
        std::snprintf(line, sizeof line, "X%06uY%06u\n", (seed >> 8) % 20000, (seed >> 4) % 15000);
        text += line;
    }
    return text + "M30\n";
}

}  // namespace holvane::bench
