/*
 * Turns a file's bytes, handed over in pieces, into UTF-8 lines for the handler. feed gathers up
 * to three leading bytes until a byte order mark settles the encoding. decode then turns UTF-16
 * into UTF-8 in m_decoded, carrying a unit's first byte or a pair's first half across pieces.
 * split cuts the text at line ends. A line that runs past a piece waits in m_pending, cut to
 * m_longest while its whole length is counted, and CRs ending a piece wait in m_heldLineEnds until
 * the next piece shows whether an LF follows; finish hands over whatever is still waiting.
 */
#include "job/line_splitter.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace holvane {
namespace {

constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LittleEndianMark = "\xFF\xFE";
constexpr std::string_view kUtf16BigEndianMark = "\xFE\xFF";
constexpr char32_t kReplacement = 0xFFFD;

bool StartsWith(std::string_view text, std::string_view literal) {
    return text.substr(0, literal.size()) == literal;
}

}  // namespace

LineSplitter::LineSplitter(std::size_t longest, LineHandler handler)
    : m_longest(longest), m_handler(std::move(handler)) {}

void LineSplitter::feed(std::string_view bytes) {
    // m_head fills across pieces, so a mark split as "\xEF" then "\xBB\xBF" is still found.
    if (m_encoding == Encoding::Unknown) {
        // The longest byte order mark is three bytes.
        const std::size_t take = std::min(bytes.size(), kUtf8Mark.size() - m_head.size());
        m_head.append(bytes.substr(0, take));
        bytes.remove_prefix(take);
        if (m_head.size() < kUtf8Mark.size())
            return;
        chooseEncoding();
    }
    decode(bytes);
}

void LineSplitter::finish() {
    if (m_encoding == Encoding::Unknown)
        chooseEncoding();  // a file shorter than the longest mark
    // A pair's first half or a unit's first byte that the file ends on stands for a character
    // that cannot be known.
    m_decoded.clear();
    if (m_highSurrogate != 0) {
        m_highSurrogate = 0;
        putCodePoint(kReplacement);
    }
    if (m_oddByte >= 0) {
        m_oddByte = -1;
        putCodePoint(kReplacement);
    }
    if (!m_decoded.empty())
        split(m_decoded);
    if (m_heldLineEnds > 0)
        endHeldLines();
    if (m_pendingLength > 0)
        endLine({});
}

void LineSplitter::chooseEncoding() {
    // Without a mark, UTF-8 is taken and the head bytes are read as text. After a two-byte UTF-16
    // mark, the third byte is a unit's first half, which decode keeps in m_oddByte.
    const std::string head = std::move(m_head);
    m_head.clear();
    std::string_view rest = head;
    m_encoding = Encoding::Utf8;
    if (StartsWith(rest, kUtf8Mark)) {
        rest.remove_prefix(kUtf8Mark.size());
    } else if (StartsWith(rest, kUtf16LittleEndianMark)) {
        m_encoding = Encoding::Utf16LittleEndian;
        rest.remove_prefix(kUtf16LittleEndianMark.size());
    } else if (StartsWith(rest, kUtf16BigEndianMark)) {
        m_encoding = Encoding::Utf16BigEndian;
        rest.remove_prefix(kUtf16BigEndianMark.size());
    }
    decode(rest);
}

void LineSplitter::decode(std::string_view bytes) {
    if (m_encoding == Encoding::Utf8) {
        split(bytes);
        return;
    }
    const bool littleEndian = m_encoding == Encoding::Utf16LittleEndian;
    // Little endian bytes 0x41 0x00 make unit 0x0041; big endian reads 0x00 0x41 as the same unit.
    auto unitOf = [littleEndian](unsigned first, unsigned second) {
        return littleEndian ? first | second << 8 : first << 8 | second;
    };
    auto byteAt = [&bytes](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    m_decoded.clear();
    std::size_t i = 0;
    // The byte left over from the last piece pairs with this piece's first byte.
    if (m_oddByte >= 0 && !bytes.empty()) {
        putUnit(unitOf(static_cast<unsigned>(m_oddByte), byteAt(0)));
        m_oddByte = -1;
        i = 1;
    }
    for (; i + 1 < bytes.size(); i += 2)
        putUnit(unitOf(byteAt(i), byteAt(i + 1)));
    if (i < bytes.size())
        m_oddByte = byteAt(i);
    split(m_decoded);
}

void LineSplitter::putUnit(unsigned unit) {
    const bool high = unit >= 0xD800 && unit <= 0xDBFF;
    const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
    // A high half must be followed directly by a low one. 0xD83D then 0xDE00 gives 0x10000 + (0x3D
    // << 10) + 0x200 = 0x1F600. Any other unit after a high half puts U+FFFD first, then is taken
    // on its own.
    if (m_highSurrogate != 0) {
        const unsigned first = m_highSurrogate;
        m_highSurrogate = 0;
        if (low) {
            putCodePoint(0x10000 + ((first - 0xD800) << 10) + (unit - 0xDC00));
            return;
        }
        putCodePoint(kReplacement);
    }
    if (high) {
        m_highSurrogate = unit;
    } else if (low) {
        putCodePoint(kReplacement);
    } else {
        putCodePoint(unit);
    }
}

void LineSplitter::putCodePoint(char32_t c) {
    auto put = [this](char32_t byte) { m_decoded.push_back(static_cast<char>(byte)); };
    // U+00E9 gives 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
    if (c < 0x80) {
        put(c);
    } else if (c < 0x800) {
        put(0xC0 | c >> 6);
        put(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        put(0xE0 | c >> 12);
        put(0x80 | (c >> 6 & 0x3F));
        put(0x80 | (c & 0x3F));
    } else {
        put(0xF0 | c >> 18);
        put(0x80 | (c >> 12 & 0x3F));
        put(0x80 | (c >> 6 & 0x3F));
        put(0x80 | (c & 0x3F));
    }
}

void LineSplitter::split(std::string_view text) {
    const char* data = text.data();
    const std::size_t size = text.size();
    std::size_t pos = 0;
    // CRs held from the last piece: more CRs join them, and an LF right after makes the whole run
    // end one line. Otherwise each CR ends a line. A piece of CRs alone keeps holding them.
    if (m_heldLineEnds > 0) {
        while (pos < size && data[pos] == '\r') {
            ++m_heldLineEnds;
            ++pos;
        }
        if (pos == size)
            return;
        if (data[pos] == '\n') {
            m_heldLineEnds = 1;  // CRs before an LF end one line
            ++pos;
        }
        endHeldLines();
    }
    while (pos < size) {
        const auto* lf = static_cast<const char*>(std::memchr(data + pos, '\n', size - pos));
        const std::size_t lineEnd = lf ? static_cast<std::size_t>(lf - data) : size;
        // Searching only up to the LF keeps a CR of a later line out of this one.
        const auto* cr = static_cast<const char*>(std::memchr(data + pos, '\r', lineEnd - pos));
        if (!cr) {
            if (!lf) {
                appendPending(text.substr(pos));
                return;
            }
            endLine(text.substr(pos, lineEnd - pos));
            pos = lineEnd + 1;
            continue;
        }
        const auto crAt = static_cast<std::size_t>(cr - data);
        std::size_t after = crAt + 1;
        while (after < size && data[after] == '\r')
            ++after;
        if (after == size) {
            // Whether an LF follows these CRs is up to the next piece.
            appendPending(text.substr(pos, crAt - pos));
            // A piece ending "x\r\r" leaves "x" pending and holds 2 line ends.
            m_heldLineEnds = after - crAt;
            return;
        }
        endLine(text.substr(pos, crAt - pos));
        if (data[after] == '\n') {
            pos = after + 1;
        } else {
            // In "a\r\r\rb" the first CR ends "a" and the other two end two empty lines.
            for (std::size_t n = after - crAt - 1; n > 0; --n)
                endLine({});
            pos = after;
        }
    }
}

void LineSplitter::endLine(std::string_view tail) {
    // Nothing pending: the line is handed over straight out of the piece, cut to m_longest, with
    // no copy.
    if (m_pendingLength == 0) {
        m_handler(tail.substr(0, m_longest), tail.size());
        return;
    }
    appendPending(tail);
    m_handler(m_pending, m_pendingLength);
    m_pending.clear();
    m_pendingLength = 0;
}

void LineSplitter::endHeldLines() {
    const std::size_t count = m_heldLineEnds;
    m_heldLineEnds = 0;
    for (std::size_t n = 0; n < count; ++n)
        endLine({});
}

void LineSplitter::appendPending(std::string_view part) {
    // m_pending never grows past m_longest, but the length counts every byte. With m_longest 4,
    // the parts "abc" and "def" keep "abcd" and a length of 6.
    if (m_pending.size() < m_longest)
        m_pending.append(part.substr(0, m_longest - m_pending.size()));
    m_pendingLength += part.size();
}

}  // namespace holvane
