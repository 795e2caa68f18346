/*
 * Serves ngtcp2's four memory callbacks from the C heap while keeping a running total of the
 * payload bytes held. Freeing and resizing are handed just a pointer, so the requested size sits
 * in a header in front of the payload, and small helpers convert between the two addresses. The
 * callbacks are static and reach the shared counter through the user_data pointer, which the
 * constructor sets to the object itself.
 */
#include "feed/quic/memory.hpp"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace vornel::quic {
namespace {

// Each block starts with its size, in a header that keeps the payload aligned.
constexpr std::size_t kHeader = alignof(std::max_align_t);
static_assert(kHeader >= sizeof(std::size_t));

unsigned char* block_of(void* payload) { return static_cast<unsigned char*>(payload) - kHeader; }

std::size_t size_of(const unsigned char* block) {
    std::size_t size = 0;
    std::memcpy(&size, block, sizeof size);
    return size;
}

void* payload_of(unsigned char* block, std::size_t size) {
    std::memcpy(block, &size, sizeof size);
    return block + kHeader;
}

}  // namespace

CountingAllocator::CountingAllocator() {
    mem_.user_data = this;
    mem_.malloc = &CountingAllocator::allocate;
    mem_.free = &CountingAllocator::release;
    mem_.calloc = &CountingAllocator::allocate_zeroed;
    mem_.realloc = &CountingAllocator::reallocate;
}

void* CountingAllocator::allocate(std::size_t size, void* self) {
    if (size > SIZE_MAX - kHeader) return nullptr;
    auto* block = static_cast<unsigned char*>(std::malloc(size + kHeader));
    if (block == nullptr) return nullptr;
    static_cast<CountingAllocator*>(self)->live_.fetch_add(size, std::memory_order_relaxed);
    return payload_of(block, size);
}

void CountingAllocator::release(void* ptr, void* self) {
    if (ptr == nullptr) return;
    unsigned char* block = block_of(ptr);
    static_cast<CountingAllocator*>(self)->live_.fetch_sub(size_of(block), std::memory_order_relaxed);
    std::free(block);
}

void* CountingAllocator::allocate_zeroed(std::size_t count, std::size_t size, void* self) {
    // Bounds the product so that neither count * size nor the header added to it can wrap. Size 0
    // is ruled out first because it is the divisor.
    if (size != 0 && count > (SIZE_MAX - kHeader) / size) return nullptr;
    void* ptr = allocate(count * size, self);
    if (ptr != nullptr) std::memset(ptr, 0, count * size);
    return ptr;
}

void* CountingAllocator::reallocate(void* ptr, std::size_t size, void* self) {
    if (ptr == nullptr) return allocate(size, self);
    if (size > SIZE_MAX - kHeader) return nullptr;
    unsigned char* old_block = block_of(ptr);
    // Read before realloc, which may free the old block together with its header.
    const std::size_t old_size = size_of(old_block);
    auto* block = static_cast<unsigned char*>(std::realloc(old_block, size + kHeader));
    // A failed realloc leaves the old block as it was, so it stays valid and counted.
    if (block == nullptr) return nullptr;
    auto& counter = static_cast<CountingAllocator*>(self)->live_;
    // Growing 100 bytes to 150 adds 150 and takes off 100: the total rises by 50.
    counter.fetch_add(size, std::memory_order_relaxed);
    counter.fetch_sub(old_size, std::memory_order_relaxed);
    return payload_of(block, size);
}

}  // namespace vornel::quic
