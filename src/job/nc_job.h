#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <typeinfo>
#include <vector>

#include "job/number_format.h"

namespace holvane {

// One entry of the tool table.
struct NCTool {
    int number = 0;         // tool number as written after "T"
    double diameter = 0.0;  // as written after "C", in the job's units
};

// A pixel position in the drawing.
struct ScreenPoint {
    int x = 0;
    int y = 0;
};

// A half-open pixel rectangle in the drawing.
struct ScreenRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
};

// One drill hit. Route points are the derived class NCRoute; consumers tell the two apart by the
// record's run-time class (IsRoute), never by a field.
class NCCoord {
public:
    NCCoord(const NCTool* tool, double x, double y, int line)
        : tool(tool), x(x), y(y), fileX(x), fileY(y), line(line) {}
    virtual ~NCCoord() = default;
    NCCoord(const NCCoord&) = delete;
    NCCoord& operator=(const NCCoord&) = delete;

    const NCTool* tool;     // tool current when the record was read; null before any selection
    double x, y;            // current board coordinates (after Flip and Rotate), job units
    double fileX, fileY;    // as read from the file (in the job's units), never changed
    ScreenPoint screenPt;   // position in the drawing, written by the view
    ScreenRect screenRect;  // drawn square, used for drawing and picking, written by the view
    int line;               // 0-based number of the file line that produced the record
};

// One vertex of a routed path.
class NCRoute : public NCCoord {
public:
    NCRoute(const NCTool* tool, double x, double y, int line, bool toolDown)
        : NCCoord(tool, x, y, line), toolDown(toolDown) {}

    bool toolDown;  // the router was down, so the segment that ends here is cut
};

// True when the record is a route point rather than a drill hit. The one type_info object of a
// class is compared by address: comparing type_info objects compares their names, too slow
// for every record of every repaint.
inline bool IsRoute(const NCCoord& record) {
    return &typeid(record) == &typeid(NCRoute);
}

// The record as a route point, or null for a drill hit.
inline const NCRoute* AsRoute(const NCCoord* record) {
    return IsRoute(*record) ? static_cast<const NCRoute*>(record) : nullptr;
}

// How the numbers of a file were read, for the operator's information and the converter.
struct NumberFormat {
    int integerDigits = 0;       // declared digits before the implied point, 0 when not declared
    int decimalDigits = 0;       // declared digits after the implied point, 0 when not declared
    bool declared = false;       // a units line or header comment gave the digit counts
    bool unitsDeclared = false;  // a units line or M71/M72 gave the units
    bool decimalPoint = false;   // at least one coordinate was written with its own point
    FormatSource source = FormatSource::File;
    // The format the numbers were read with when it came from outside the file's declarations
    // (source Sidecar, Override or Guess).
    std::optional<FormatChoice> given;
    // With source Guess: the other readings that looked as plausible.
    std::vector<FormatChoice> alsoPlausible;
};

// The digits of a value without a written point that the reader places the point by: before the
// last d digits with trailing zeros, after the first n with leading zeros. A declared format
// gives both; otherwise n is 4 (metric) or 2 (inch) and d is 3 (metric) or 4 (inch).
inline int ImpliedIntegerDigits(const NumberFormat& format, bool metric) {
    return format.declared ? format.integerDigits : (metric ? 4 : 2);
}
inline int ImpliedDecimalDigits(const NumberFormat& format, bool metric) {
    return format.declared ? format.decimalDigits : (metric ? 3 : 4);
}

// Everything known about one NC drill file: the tool table, every hit and route point in file
// order, the units and number format, the bounds, and the reader's modal state.
class NCJob {
public:
    NCJob() = default;
    ~NCJob();
    NCJob(const NCJob&) = delete;
    NCJob& operator=(const NCJob&) = delete;

    // Makes this a freshly created job again, for reading the file once more.
    void reset();

    // Creates a tool entry under number, replacing an earlier entry in the table; records that
    // point to the earlier entry keep it.
    void defineTool(int number, double diameter);
    // The entry for number, or null.
    const NCTool* findTool(int number) const;
    // Appends a drill hit with the job's current tool and line number.
    void addHit(double x, double y);
    // Appends a route point with the job's current tool, line number and toolDown.
    void addRoutePoint(double x, double y);
    // Recomputes the bounds from the records' current x, y (0, 1, 0, 1 without records).
    void updateBounds();

    // Changes whenever a record is added or the bounds are recomputed (after the records'
    // coordinates changed), so what was derived from the records can tell it is stale.
    std::uint64_t revision() const { return m_revision; }
    // Written by the view: the fit its records' screen positions were last computed for, and
    // the job's revision then (0 before they were ever computed).
    struct ScreenFit {
        std::uint64_t revision = 0;
        double scale = 0.0;
        int originX = 0, originY = 0, markerSize = 0;
        bool operator==(const ScreenFit&) const = default;
    };
    ScreenFit screenPositionsFit;

    int toolCount() const { return static_cast<int>(m_tools.size()); }
    int routeCount() const { return static_cast<int>(m_routeCount); }
    int holeCount() const { return static_cast<int>(m_coords.size() - m_routeCount); }

    // Every record in file order. The job owns them; the pointers stay valid for its lifetime.
    const std::vector<NCCoord*>& coords() const { return m_coords; }
    // The tool table, ascending by number.
    const std::map<int, const NCTool*>& tools() const { return m_tools; }

    double lastX = 0.0, lastY = 0.0;  // modal X and Y, carried into lines that omit one
    double minX = 0.0, maxX = 1.0, minY = 0.0, maxY = 1.0;
    // The job's units: millimetres after "METRIC" or "M71", inches after "INCH" or "M72", as
    // the file declares them before its first coordinate. Values the file gives in other
    // units later are converted to these as they are read.
    bool fileMetric = true;
    bool leadingZeros = false;  // values keep their leading zeros (point implied after n digits)
    NumberFormat format;
    const NCTool* currentTool = nullptr;
    int lineNumber = 0;     // 0-based number of the line being read
    bool drillMode = true;  // a bare coordinate line is a hit (true) or a route point (false)
    bool toolDown = false;  // router state, copied into each new route point

private:
    // Room for records made one after another in large blocks, so that no record costs an
    // allocation of its own and their addresses never change. Records are destroyed through
    // their virtual destructor when the job is.
    class RecordArena {
    public:
        RecordArena() = default;
        ~RecordArena();
        RecordArena(const RecordArena&) = delete;
        RecordArena& operator=(const RecordArena&) = delete;
        // Raw room for one record of size bytes (a multiple of 8).
        void* allocate(std::size_t size);
        // Gives back every block.
        void release();

    private:
        std::vector<void*> m_blocks;
        char* m_next = nullptr;
        char* m_end = nullptr;
    };

    template <class Record, class... Args>
    Record* make(Args&&... args);

    // Declared in this order, the records go before the tools.
    std::deque<NCTool> m_toolEntries;
    std::map<int, const NCTool*> m_tools;
    RecordArena m_arena;
    std::vector<NCCoord*> m_coords;
    std::size_t m_routeCount = 0;
    std::uint64_t m_revision = 1;
};

}  // namespace holvane
