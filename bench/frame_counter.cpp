// Counts the frames a running vornel draws, from outside, without changing it: preloaded
// (LD_PRELOAD), it counts the program's terminal-size reads, which the main loop makes once
// per frame, as it starts drawing it. The count is kept in the first 8 bytes of the file
// named by VORNEL_FRAME_COUNTER (created by the caller), mapped shared, so the measuring
// script reads it while the program runs. Without that variable it only passes calls on.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>

namespace {

using IoctlFn = int (*)(int, unsigned long, ...);

IoctlFn real_ioctl = nullptr;
std::atomic<std::uint64_t>* frames = nullptr;

__attribute__((constructor)) void map_counter() {
    real_ioctl = reinterpret_cast<IoctlFn>(dlsym(RTLD_NEXT, "ioctl"));
    const char* path = std::getenv("VORNEL_FRAME_COUNTER");
    if (path == nullptr) return;
    const int fd = ::open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0) return;
    void* mapped = ::mmap(nullptr, sizeof(std::uint64_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    if (mapped != MAP_FAILED) frames = static_cast<std::atomic<std::uint64_t>*>(mapped);
}

}  // namespace

extern "C" int ioctl(int fd, unsigned long request, ...) noexcept {
    va_list args;
    va_start(args, request);
    void* argument = va_arg(args, void*);
    va_end(args);
    if (request == TIOCGWINSZ && frames != nullptr) frames->fetch_add(1, std::memory_order_relaxed);
    if (real_ioctl == nullptr) real_ioctl = reinterpret_cast<IoctlFn>(dlsym(RTLD_NEXT, "ioctl"));
    return real_ioctl(fd, request, argument);
}
