/*
 * Provides large, long-lived buffers. On Linux, AllocateLargeBlock takes memory aligned to 2 MiB,
 * and AdviseHugePages asks the kernel through madvise to back it with huge pages. Elsewhere plain
 * malloc is used and the advice does nothing.
 */
#include "base/memory.h"

#include <cstdint>
#include <cstdlib>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace holvane {
namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

}  // namespace

void AdviseHugePages(void* data, std::size_t size) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    const auto start = reinterpret_cast<std::uintptr_t>(data);
    // The start is rounded up and the end down, so only whole pages inside are advised: start
    // 0x1000 with size 5 MiB advises 2 MiB to 4 MiB.
    const std::uintptr_t first = (start + kHugePage - 1) & ~(kHugePage - 1);
    const std::uintptr_t last = (start + size) & ~(kHugePage - 1);
    if (last > first)
        ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
    (void)data;
    (void)size;
#endif
}

void* AllocateLargeBlock(std::size_t size) {
#ifdef _WIN32
    return std::malloc(size);
#else
    // aligned_alloc needs a size that is a multiple of the alignment, so 3 MiB becomes 4 MiB.
    void* block = std::aligned_alloc(kHugePage, (size + kHugePage - 1) / kHugePage * kHugePage);
    if (block)
        AdviseHugePages(block, size);
    return block;
#endif
}

void FreeLargeBlock(void* block) {
    std::free(block);
}

}  // namespace holvane
