// The message buffer's allocator: large blocks go back to the system when freed.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <fstream>
#include <vector>

#include "feed/mapped_allocator.hpp"

namespace vornel {
namespace {

// Resident bytes of this process.
std::size_t resident_bytes() {
    std::ifstream statm("/proc/self/statm");
    std::size_t size = 0, resident = 0;
    statm >> size >> resident;
    return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

TEST(MappedAllocator, ALargeBlockLeavesNothingResidentOnceFreed) {
    MappedAllocator<char> allocator;
    constexpr std::size_t size = 48u << 20;
    const std::size_t before = resident_bytes();
    char* block = allocator.allocate(size);
    std::memset(block, 'x', size);
    EXPECT_GE(resident_bytes(), before + size - (4u << 20));
    allocator.deallocate(block, size);
    // Kept, the whole block would stay resident. (AddressSanitizer keeps the shadow of the
    // range, an eighth of it.)
    EXPECT_LT(resident_bytes(), before + size / 4);
}

TEST(MappedAllocator, SmallBlocksAndOtherTypesWork) {
    std::vector<int, MappedAllocator<int>> small(100, 7);
    std::vector<int, MappedAllocator<int>> large(1u << 20, 9);  // 4 MiB
    EXPECT_EQ(small[99] + large.back(), 16);
    large.resize(10);
    large.shrink_to_fit();
    EXPECT_EQ(large.capacity(), 10u);
    EXPECT_THROW((void)MappedAllocator<int>{}.allocate(static_cast<std::size_t>(-1) / 2), std::bad_array_new_length);
    EXPECT_TRUE(MappedAllocator<int>{} == MappedAllocator<char>{});
}

}  // namespace
}  // namespace vornel
