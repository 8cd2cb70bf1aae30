/*
 * Checks LineSplitter, which is fed bytes in pieces and hands each line, with that line's length
 * in the file, to a callback. Split feeds a byte string either whole or in pieces of a fixed size,
 * then calls finish so that a last line without a line end is still delivered. Each case is run
 * whole and also in pieces of 1 to 4 bytes. A line end, an encoding mark or a UTF-16 unit that
 * falls across two feeds must therefore give the same lines.
 */
#include "job/line_splitter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace holvane {
namespace {

using namespace std::string_literals;
using Lines = std::vector<std::pair<std::string, std::size_t>>;  // line, length in the file

// The lines of bytes, handed to the splitter in pieces of the given size (0: all at once).
Lines Split(const std::string& bytes, std::size_t piece = 0, std::size_t longest = 100) {
    // Each entry pairs the kept text of a line with its full length, so a cut line shows both.
    Lines lines;
    // longest caps how many characters of a line are handed over; the length argument still counts
    // all of them.
    LineSplitter splitter(longest, [&lines](std::string_view line, std::size_t length) {
        lines.emplace_back(std::string(line), length);
    });
    // A piece size of 0 means one single feed.
    if (piece == 0) {
        splitter.feed(bytes);
    } else {
        // substr clamps the last piece to the bytes that remain; 10 bytes in pieces of 3 are fed
        // as 3, 3, 3 and 1.
        for (std::size_t at = 0; at < bytes.size(); at += piece)
            splitter.feed(std::string_view(bytes).substr(at, piece));
    }
    // Without this call a final line with no line end, as in the "no line end" case, would never
    // reach the callback.
    splitter.finish();
    return lines;
}

// Builds the expected result for lines that are not cut, so each length equals the text's size.
Lines Whole(std::vector<std::string> texts) {
    Lines lines;
    for (std::string& text : texts)
        lines.emplace_back(text, text.size());
    return lines;
}

TEST(LineSplitter, EndsLinesAtEveryKindOfLineEndInAnyPieces) {
    struct Case {
        const char* name;
        std::string bytes;
        Lines lines;
    };
    const Case cases[] = {
        {"LF", "M48\nX1\n\nY2", Whole({"M48", "X1", "", "Y2"})},
        {"CR LF", "M48\r\nX1\r\n\r\nY2\r\n", Whole({"M48", "X1", "", "Y2"})},
        {"CR only", "M48\rX1\r\rY2\r", Whole({"M48", "X1", "", "Y2"})},
        {"CR CR LF (CR LF written in text mode)", "M48\r\r\nX1\r\r\n", Whole({"M48", "X1"})},
        {"a lone CR inside an LF file", "X1Y3\rM30\nX2\n", Whole({"X1Y3", "M30", "X2"})},
        {"CRs at the very end", "X1\r\r", Whole({"X1", ""})},
        {"no line end", "X1", Whole({"X1"})},
        {"nothing", "", Whole({})},
        {"UTF-8 mark", "\xEF\xBB\xBFM48\nX1\n", Whole({"M48", "X1"})},
        {"UTF-8 mark alone", "\xEF\xBB\xBF", Whole({})},
        {"UTF-16 little endian", "\xFF\xFEM\0004\0008\0\r\0\n\0X\0001\0"s, Whole({"M48", "X1"})},
        {"UTF-16 big endian", "\xFE\xFF\0M\0004\0008\0\r\0\r\0X\0001"s, Whole({"M48", "", "X1"})},
        {"UTF-16, beyond ASCII", "\xFF\xFE\xE9\0\x3D\xD8\x00\xDE\n\0"s,
         Whole({"\xC3\xA9\xF0\x9F\x98\x80"})},  // U+00E9, U+1F600 as a surrogate pair
        {"UTF-16, broken pairs and an odd byte", "\xFF\xFE\x00\xDEX\0\x3D\xD8X\0\x3D\xD8\x41"s,
         Whole({"\xEF\xBF\xBDX\xEF\xBF\xBDX\xEF\xBF\xBD\xEF\xBF\xBD"})},
        {"a mark only at the start", "X1\n\xFF\xFEY\n", Whole({"X1", "\xFF\xFEY"})},
        {"one byte", "X", Whole({"X"})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Split(c.bytes), c.lines);
        // Pieces of 1 to 4 bytes split CR from LF, the three-byte UTF-8 mark and UTF-16 surrogate
        // pairs across feeds.
        for (std::size_t piece = 1; piece <= 4; ++piece)
            EXPECT_EQ(Split(c.bytes, piece), c.lines) << "pieces of " << piece;
    }
}

// With a longest of 5, "0123456789" is kept as "01234" with length 10; "01234" before CR LF
// reports 5, so line ends are not counted in the length.
TEST(LineSplitter, CutsALongLineAndSaysHowLongItWas) {
    const std::string bytes = "0123456789\n01234\r\n" + std::string(25, 'x') + "\nend";
    const Lines expected = {{"01234", 10}, {"01234", 5}, {"xxxxx", 25}, {"end", 3}};
    // Sizes 1, 3 and 7 move the cut point and the line ends to different places within the feeds.
    for (std::size_t piece : {0, 1, 3, 7}) {
        SCOPED_TRACE(piece);
        EXPECT_EQ(Split(bytes, piece, 5), expected);
    }
}

}  // namespace
}  // namespace holvane
