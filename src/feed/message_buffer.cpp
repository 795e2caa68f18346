#include "feed/message_buffer.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <new>

namespace vornel {
namespace {

// Messages up to this size leave their pages in place for the next one, as a
// feed of small texts reuses the same few pages.
constexpr std::size_t kKeptBytes = std::size_t{4} << 20;

std::size_t page_size() {
    const long page = ::sysconf(_SC_PAGESIZE);
    return page > 0 ? static_cast<std::size_t>(page) : 4096;
}

// The whole room with one page more for the padding after the largest message.
std::size_t mapping_bytes(std::size_t max_message_bytes) {
    const std::size_t page = page_size();
    return (max_message_bytes + kTextPadding + page - 1) / page * page;
}

char* reserve(std::size_t bytes) {
    void* at = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (at == MAP_FAILED) throw std::bad_alloc();
    return static_cast<char*>(at);
}

}  // namespace

MessageBuffer::MessageBuffer(std::size_t max_message_bytes)
    : base_(reserve(mapping_bytes(max_message_bytes))),
      mapped_(mapping_bytes(max_message_bytes)),
      buffer_(base_, max_message_bytes) {}

MessageBuffer::~MessageBuffer() { ::munmap(base_, mapped_); }

std::string_view MessageBuffer::text() const {
    const auto data = buffer_.data();
    return {static_cast<const char*>(data.data()), data.size()};
}

ReceivedText MessageBuffer::received() {
    const auto data = buffer_.data();
    char* at = static_cast<char*>(data.data());
    largest_ = std::max(largest_, data.size());
    return ReceivedText{at, data.size(), static_cast<std::size_t>(base_ + mapped_ - at), true};
}

void MessageBuffer::clear() {
    largest_ = std::max(largest_, buffer_.size());
    buffer_.clear();
    if (largest_ <= kKeptBytes) return;
    // Nothing is lost if the system declines: the pages are freed with the buffer.
    (void)::madvise(base_, mapped_, MADV_DONTNEED);
    largest_ = 0;
}

}  // namespace vornel
