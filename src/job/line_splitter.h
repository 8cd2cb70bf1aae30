#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace holvane {

// Cuts the bytes of a text file, handed over in pieces of any size, into lines.
//
// The text is UTF-8 or ASCII (a leading UTF-8 byte order mark is dropped), or UTF-16 with a
// byte order mark (little or big endian), which is turned into UTF-8 first. A line ends at LF,
// at CR LF, at a run of CRs before an LF (what writing CR LF through a text-mode stream makes),
// and at a CR that no LF follows (files with CR-only line ends); the line end is not part of
// the line. A line longer than the longest allowed is cut to its first bytes and the rest of
// it skipped, so memory stays bounded whatever the file holds.
class LineSplitter {
public:
    // Receives one line of at most the longest allowed length, and the length in bytes that
    // line had in the file (longer when it was cut).
    using LineHandler = std::function<void(std::string_view line, std::size_t length)>;

    LineSplitter(std::size_t longest, LineHandler handler);

    // Takes the next piece of the file.
    void feed(std::string_view bytes);
    // Ends the file: hands over what is left, the last line even without a line end.
    void finish();

private:
    enum class Encoding { Unknown, Utf8, Utf16LittleEndian, Utf16BigEndian };

    void chooseEncoding();
    void decode(std::string_view bytes);
    void putUnit(unsigned unit);
    void putCodePoint(char32_t codePoint);
    void split(std::string_view text);
    void endLine(std::string_view tail);
    void endHeldLines();
    void appendPending(std::string_view part);

    std::size_t m_longest;
    LineHandler m_handler;
    Encoding m_encoding = Encoding::Unknown;
    std::string m_head;               // the first bytes, until the encoding is known
    std::string m_decoded;            // UTF-16 pieces as UTF-8, reused
    int m_oddByte = -1;               // UTF-16: a unit's first byte at the end of a piece
    unsigned m_highSurrogate = 0;     // UTF-16: the first half of a pair, waiting for its second
    std::string m_pending;            // the start of a line that runs past a piece (cut)
    std::size_t m_pendingLength = 0;  // that line's whole length so far
    std::size_t m_heldLineEnds = 0;   // CRs ending the last piece: an LF may follow them
};

}  // namespace holvane
