/*
 * Keeps a job's records in an arena of large blocks, with m_coords listing them in file order.
 * make builds each record and bumps m_revision, as updateBounds does. reset and the destructor run
 * each record's destructor before the blocks are given back. Tool entries sit in a deque, so
 * pointers to them survive later definitions.
 */
#include "job/nc_job.h"

#include <new>

#include "base/memory.h"

namespace holvane {
namespace {

// 2 << 20 is 2,097,152 bytes; room left at a block's end when a record does not fit there is not
// used again.
constexpr std::size_t kArenaBlock = std::size_t{2} << 20;

}  // namespace

NCJob::~NCJob() {
    for (NCCoord* record : m_coords)
        record->~NCCoord();
}

NCJob::RecordArena::~RecordArena() {
    release();
}

void NCJob::RecordArena::release() {
    for (void* block : m_blocks)
        FreeLargeBlock(block);
    m_blocks.clear();
    m_next = m_end = nullptr;
}

void NCJob::reset() {
    for (NCCoord* record : m_coords)
        record->~NCCoord();
    m_coords.clear();
    m_coords.shrink_to_fit();
    m_routeCount = 0;
    m_arena.release();
    m_tools.clear();
    m_toolEntries.clear();
    // The revision goes on counting, so nothing derived from the old records looks current.
    const std::uint64_t revision = m_revision + 1;
    screenPositionsFit = {};
    lastX = lastY = 0.0;
    minX = 0.0;
    maxX = 1.0;
    minY = 0.0;
    maxY = 1.0;
    fileMetric = true;
    leadingZeros = false;
    format = {};
    currentTool = nullptr;
    lineNumber = 0;
    drillMode = true;
    toolDown = false;
    m_revision = revision;
}

void* NCJob::RecordArena::allocate(std::size_t size) {
    // With no block yet both pointers are null and the difference is 0, so the first call takes a
    // block.
    if (static_cast<std::size_t>(m_end - m_next) < size) {
        void* block = AllocateLargeBlock(kArenaBlock);
        if (!block)
            throw std::bad_alloc();
        m_blocks.push_back(block);
        m_next = static_cast<char*>(block);
        m_end = m_next + kArenaBlock;
    }
    void* room = m_next;
    m_next += size;
    return room;
}

template <class Record, class... Args>
Record* NCJob::make(Args&&... args) {
    // Sizes in multiples of 8 keep each record at the same 8-byte alignment as its block's start.
    static_assert(alignof(Record) <= 8 && sizeof(Record) % 8 == 0, "records pack in 8s");
    auto* record = new (m_arena.allocate(sizeof(Record))) Record(std::forward<Args>(args)...);
    ++m_revision;
    m_coords.push_back(record);
    return record;
}

void NCJob::defineTool(int number, double diameter) {
    m_toolEntries.push_back(NCTool{number, diameter});
    // A deque keeps earlier entries in place on push_back, so a repeated number only repoints the
    // map.
    m_tools[number] = &m_toolEntries.back();
}

const NCTool* NCJob::findTool(int number) const {
    const auto it = m_tools.find(number);
    return it == m_tools.end() ? nullptr : it->second;
}

void NCJob::addHit(double x, double y) {
    make<NCCoord>(currentTool, x, y, lineNumber);
}

void NCJob::addRoutePoint(double x, double y) {
    make<NCRoute>(currentTool, x, y, lineNumber, toolDown);
    ++m_routeCount;
}

void NCJob::updateBounds() {
    ++m_revision;
    if (m_coords.empty()) {
        minX = 0.0;
        maxX = 1.0;
        minY = 0.0;
        maxY = 1.0;
        return;
    }
    // Seeding from the first record lets each axis use else-if; x values 5, 2, 9 give minX 2 and
    // maxX 9.
    minX = maxX = m_coords.front()->x;
    minY = maxY = m_coords.front()->y;
    for (const NCCoord* record : m_coords) {
        if (minX > record->x) {
            minX = record->x;
        } else if (record->x > maxX) {
            maxX = record->x;
        }
        if (minY > record->y) {
            minY = record->y;
        } else if (record->y > maxY) {
            maxY = record->y;
        }
    }
}

}  // namespace holvane
