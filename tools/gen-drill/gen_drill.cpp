// gen-drill: writes reproducible synthetic NC drill files for benchmarks (fixed seed).
//
//   gen-drill lz|decimal|routed RECORDS [OUTPUT]
//
// The records lie on a grid in the order a CAM tool writes them (row by row, turning at each
// end), so consecutive records are near each other as on a real board.
// lz       metric with leading zeros and 8 tools: X012345Y023456
// decimal  KiCad style, written points and signs: X118.11Y-80.01
// routed   outlines: G00 to a start, M15, G01 cuts, M16, G05, and hits between them

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

namespace {

// A small fixed-seed generator, the same on every machine.
class Random {
public:
    std::uint32_t next() {
        m_state = m_state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<std::uint32_t>(m_state >> 33);
    }
    int below(int limit) { return static_cast<int>(next() % static_cast<std::uint32_t>(limit)); }

private:
    std::uint64_t m_state = 0x5eed5eed5eedULL;
};

int Usage() {
    std::cerr << "usage: gen-drill lz|decimal|routed RECORDS [OUTPUT]\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || argc > 4)
        return Usage();
    const std::string kind = argv[1];
    const long long records = std::atoll(argv[2]);
    if (records <= 0 || (kind != "lz" && kind != "decimal" && kind != "routed"))
        return Usage();
    std::ofstream file;
    if (argc == 4) {
        file.open(argv[3], std::ios::binary);
        if (!file) {
            std::cerr << "gen-drill: cannot write " << argv[3] << "\n";
            return 2;
        }
    }
    std::ostream& out = argc == 4 ? static_cast<std::ostream&>(file) : std::cout;
    std::string text;
    text.reserve(1 << 20);
    auto flush = [&] {
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        text.clear();
    };
    Random random;
    char line[96];
    const int tools = 8;
    const long long perTool = (records + tools - 1) / tools;

    text += "M48\n";
    text += kind == "lz" ? "METRIC,LZ\n" : "METRIC\n";
    for (int tool = 1; tool <= tools; ++tool) {
        std::snprintf(line, sizeof line, "T%dC%.3f\n", tool, 0.6 + 0.2 * tool);
        text += line;
    }
    text += "%\nG90\nG05\n";
    // Hits lie on a jittered grid, row after row in alternating directions, each tool a band
    // of rows: as a CAM tool orders them, so the travel from one hit to the next is short.
    long long columns = 1;
    while (columns * columns < records)
        ++columns;
    long long written = 0;
    long long slot = 0;
    auto place = [&](int& x, int& y, int pitch) {
        const long long row = slot / columns;
        const long long column = row % 2 == 0 ? slot % columns : columns - 1 - slot % columns;
        ++slot;
        x = static_cast<int>(1000 + column * pitch) + random.below(200);
        y = static_cast<int>(1000 + row * pitch) + random.below(200);
    };
    for (int tool = 1; tool <= tools && written < records; ++tool) {
        std::snprintf(line, sizeof line, "T%d\n", tool);
        text += line;
        for (long long i = 0; i < perTool && written < records; ++i) {
            int x = 0;
            int y = 0;
            if (kind == "lz") {
                place(x, y, 1270);  // in 0.001 mm
                std::snprintf(line, sizeof line, "X%06dY%06d\n", x / 10, y / 10);
                text += line;
                ++written;
            } else if (kind == "decimal") {
                place(x, y, 1270);
                std::snprintf(line, sizeof line, "X%d.%02dY-%d.%02d\n", x / 1000, (x % 1000) / 10,
                              y / 1000, (y % 1000) / 10);
                text += line;
                ++written;
            } else {
                // A small rectangle routed out, then a hit in it: six records in one cell.
                place(x, y, 3000);
                const int w = 1000 + random.below(1500);
                const int h = 1000 + random.below(1500);
                auto point = [&](const char* word, int px, int py) {
                    std::snprintf(line, sizeof line, "%sX%d.%03dY%d.%03d\n", word, px / 1000,
                                  px % 1000, py / 1000, py % 1000);
                    text += line;
                    ++written;
                };
                point("G00", x, y);
                text += "M15\n";
                point("G01", x + w, y);
                point("", x + w, y + h);
                point("", x, y + h);
                point("", x, y);
                text += "M16\nG05\n";
                point("", x + w / 2, y + h / 2);
            }
            if (text.size() > (1 << 20) - 256)
                flush();
        }
    }
    text += "M30\n";
    flush();
    return out ? 0 : 1;
}
