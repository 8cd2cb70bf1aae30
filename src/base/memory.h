#pragma once

#include <cstddef>

namespace holvane {

// Asks the system to back the whole 2 MiB pages inside [data, data + size) with huge pages, so
// a large buffer costs a few page faults instead of one per 4 KiB. Only advice: does nothing
// where the system has no such thing.
void AdviseHugePages(void* data, std::size_t size);

// A block of size bytes aligned to 2 MiB, advised as huge pages; null when out of memory.
// Release it with FreeLargeBlock.
void* AllocateLargeBlock(std::size_t size);
void FreeLargeBlock(void* block);

}  // namespace holvane
