#include "feed/free_memory.hpp"

#include <malloc.h>

namespace vornel {

void return_free_memory() {
    // The C library sets its allocator up on first use, and that set-up is not safe to run on
    // two threads at once. Under a sanitizer, whose allocator serves every malloc, the first use
    // can be this call, made by two feed threads together (seen: a crash in malloc_trim, or the
    // C library's "attached_threads" assertion when the threads end). The first call runs alone.
    static const bool set_up = (::malloc_trim(0), true);
    (void)set_up;
    ::malloc_trim(0);
}

void set_memory_return_thresholds() {
    constexpr int kMappedFrom = 4 << 20;
    constexpr int kKeptFreeEnd = 8 << 20;
    // Called at start-up, before any other thread exists, which is when mallopt is safe.
    (void)::mallopt(M_MMAP_THRESHOLD, kMappedFrom);   // NOLINT(concurrency-mt-unsafe)
    (void)::mallopt(M_TRIM_THRESHOLD, kKeptFreeEnd);  // NOLINT(concurrency-mt-unsafe)
    (void)::mallopt(M_ARENA_MAX, 1);                  // NOLINT(concurrency-mt-unsafe)
}

}  // namespace vornel
