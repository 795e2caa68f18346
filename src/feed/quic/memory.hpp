#pragma once
// An allocator for ngtcp2 that counts what one connection holds: handed to the
// stack in place of its default, it tells how many bytes the connection's QUIC
// state takes at any moment (tests watch it stay flat over many streams).
#include <atomic>
#include <cstddef>
#include <memory>

#include <ngtcp2/ngtcp2.h>

namespace vornel::quic {

class CountingAllocator {
public:
    CountingAllocator();
    CountingAllocator(const CountingAllocator&) = delete;
    CountingAllocator& operator=(const CountingAllocator&) = delete;

    const ngtcp2_mem* mem() const { return &mem_; }
    // Bytes allocated through it and not freed yet, as requested.
    std::size_t live_bytes() const { return live_.load(std::memory_order_relaxed); }

private:
    static void* allocate(std::size_t size, void* self);
    static void release(void* ptr, void* self);
    static void* allocate_zeroed(std::size_t count, std::size_t size, void* self);
    static void* reallocate(void* ptr, std::size_t size, void* self);

    ngtcp2_mem mem_{};
    // Written on the connection's executor, read from anywhere.
    std::atomic<std::size_t> live_{0};
};

using AllocatorPtr = std::shared_ptr<CountingAllocator>;

}  // namespace vornel::quic
