#pragma once
// An allocator for buffers that may hold one very large message: blocks of
// 1 MiB and more are mapped on their own and unmapped when freed, so their
// memory goes back to the system at once. The C library maps only blocks of
// 4 MiB and more (set_memory_return_thresholds); the smaller ones a buffer
// passes through while it doubles towards a 64 MiB message would end up at the
// free end of a feed thread's heap, which stays resident (measured without
// this allocator: about 5 MB kept after two oversized messages).
#include <sys/mman.h>

#include <cstddef>
#include <limits>
#include <memory>
#include <new>

namespace vornel {

inline constexpr std::size_t kMappedBlockBytes = std::size_t{1} << 20;

template <class T>
struct MappedAllocator {
    using value_type = T;

    MappedAllocator() noexcept = default;
    template <class U>
    MappedAllocator(const MappedAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) {
        if (n > std::numeric_limits<std::size_t>::max() / sizeof(T)) throw std::bad_array_new_length();
        const std::size_t bytes = n * sizeof(T);
        if (bytes < kMappedBlockBytes) return std::allocator<T>{}.allocate(n);
        void* block = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (block == MAP_FAILED) throw std::bad_alloc();
        return static_cast<T*>(block);
    }

    void deallocate(T* p, std::size_t n) noexcept {
        const std::size_t bytes = n * sizeof(T);
        if (bytes < kMappedBlockBytes) {
            std::allocator<T>{}.deallocate(p, n);
            return;
        }
        ::munmap(p, bytes);
    }

    template <class U>
    friend bool operator==(const MappedAllocator&, const MappedAllocator<U>&) noexcept {
        return true;
    }
};

}  // namespace vornel
