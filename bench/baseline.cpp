// The plain baseline the converter is measured against: reads the lines of a drill file with
// leading-zero integers (X012345Y023456), parses the two integers of each coordinate line with
// std::from_chars, and writes one G-code line per hit, all in one write.
//
//   holvane-baseline INPUT OUTPUT

#include <charconv>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

namespace {

// Appends value / 100 with two decimals ("123.45").
void AppendHundredths(std::string& out, long value) {
    if (value < 0) {
        out += '-';
        value = -value;
    }
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value / 100).ptr;
    out.append(digits, end);
    out += '.';
    out += static_cast<char>('0' + (value % 100) / 10);
    out += static_cast<char>('0' + value % 10);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: holvane-baseline INPUT OUTPUT\n";
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in)
        return 2;
    std::string out;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] != 'X')
            continue;
        const std::size_t y = line.find('Y');
        if (y == std::string::npos)
            continue;
        long x = 0;
        long yValue = 0;
        std::from_chars(line.data() + 1, line.data() + y, x);
        std::from_chars(line.data() + y + 1, line.data() + line.size(), yValue);
        out += "G81 X";
        AppendHundredths(out, x);
        out += " Y";
        AppendHundredths(out, yValue);
        out += '\n';
    }
    std::FILE* file = std::fopen(argv[2], "wb");
    if (!file)
        return 2;
    const bool ok = std::fwrite(out.data(), 1, out.size(), file) == out.size();
    return std::fclose(file) == 0 && ok ? 0 : 1;
}
