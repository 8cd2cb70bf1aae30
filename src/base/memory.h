#pragma once

#include <cstddef>
#include <vector>

namespace holvane {

// Asks the system to back the whole 2 MiB pages inside [data, data + size) with huge pages, so
// a large buffer costs a few page faults instead of one per 4 KiB. Only advice: does nothing
// where the system has no such thing.
void AdviseHugePages(void* data, std::size_t size);

// Reserves room for n elements in v and advises it as huge pages before anything is written
// there: for large working arrays.
template <class T>
void ReserveHugePages(std::vector<T>& v, std::size_t n) {
    v.reserve(n);
    AdviseHugePages(v.data(), v.capacity() * sizeof(T));
}

// A block of size bytes aligned to 2 MiB, advised as huge pages; null when out of memory.
// Release it with FreeLargeBlock.
void* AllocateLargeBlock(std::size_t size);
void FreeLargeBlock(void* block);

}  // namespace holvane
