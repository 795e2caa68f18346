#pragma once
// A pseudo-terminal pair for tests that need a real terminal, and child-process helpers.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

namespace vornel::term::testing {

struct Pty {
    int master = -1;
    int slave = -1;

    Pty() {
        master = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return;
        slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
        ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    }
    ~Pty() {
        if (slave >= 0) ::close(slave);
        if (master >= 0) ::close(master);
    }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    bool ok() const { return master >= 0 && slave >= 0; }

    termios mode() const {
        termios t{};
        ::tcgetattr(slave, &t);
        return t;
    }

    // Reads what the program wrote until `needle` has appeared (true) or 10 s passed (false).
    bool read_until(std::string& seen, std::string_view needle) const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (seen.find(needle) == std::string::npos) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd p{master, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char chunk[1024];
            const ssize_t n = ::read(master, chunk, sizeof chunk);
            if (n > 0) seen.append(chunk, std::size_t(n));
            else if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
        }
        return true;
    }
};

inline bool same_mode(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag;
}

inline bool is_raw(const termios& t) {
    return (t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN)) == 0 && (t.c_oflag & OPOST) == 0 &&
           (t.c_iflag & (ICRNL | IXON)) == 0;
}

// Runs `body` in a child process whose standard input and output are the pty's slave
// side, in its own process group of this session (so job-control stops work). The
// child exits with what `body` returns; it never writes a core file.
inline pid_t spawn_on_pty(const Pty& pty, const std::function<int()>& body) {
    // Output the test process still holds in its buffers would otherwise be written a second
    // time, by the child, onto the terminal it reads.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    ::setpgid(0, 0);
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    ::dup2(pty.slave, STDIN_FILENO);
    ::dup2(pty.slave, STDOUT_FILENO);
    ::_exit(body());
}

// Waits for the child to end (or stop, with `stopped`) for at most 10 s; the status, or -1.
inline int wait_child(pid_t pid, bool stopped = false) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        const pid_t r = ::waitpid(pid, &status, WNOHANG | (stopped ? WUNTRACED : 0));
        if (r == pid) return status;
        if (r < 0) return -1;
        pollfd none{-1, 0, 0};
        ::poll(&none, 0, 5);  // a short pause between status checks
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return -1;
}

}  // namespace vornel::term::testing
