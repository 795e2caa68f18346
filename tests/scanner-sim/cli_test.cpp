// scanner-sim's command line as a user meets it: exit statuses and messages.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "sim_process.hpp"

namespace vornel::testing {
namespace {

struct Outcome {
    int status = -1;
    std::string out, err;
};

std::string quoted(const std::string& arg) {
    std::string q = "'";
    for (const char c : arg) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Runs scanner-sim to its end with `args` (it must end by itself).
Outcome run_sim(const std::vector<std::string>& args) {
    TempDir dir;
    std::string line = "timeout 30 " + quoted(sim_binary());
    for (const auto& a : args) line += " " + quoted(a);
    line += " >" + quoted(dir.file("out").string()) + " 2>" + quoted(dir.file("err").string()) + " </dev/null";
    const int raw = std::system(line.c_str());
    auto slurp = [](const std::filesystem::path& p) {
        std::ifstream in(p);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    };
    return Outcome{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(dir.file("out")), slurp(dir.file("err"))};
}

TEST(SimCommandLine, StatusesAndMessages) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;  // a piece of standard error
    };
    const Case cases[] = {
        {{"--bogus"}, 2, "scanner-sim: error: unexpected argument '--bogus'"},
        {{"--symbols", "0"}, 2, "invalid value '0' for --symbols"},
        {{"--port", "70000"}, 2, "invalid value '70000' for --port"},
        {{"--host", "localhost"}, 2, "invalid value 'localhost' for --host"},
        {{"--rate"}, 2, "a value is required for '--rate'"},
        {{"--scenario", "/nonexistent/scenario"}, 2, "cannot read scenario file /nonexistent/scenario"},
        {{"--cert", "/nonexistent/cert.pem", "--key", "/nonexistent/key.pem", "--port", "0"}, 1, "cannot load certificate"},
        {{"--record", "/nonexistent/dir/record", "--port", "0"}, 1, "cannot write record file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front());
        const Outcome o = run_sim(c.args);
        EXPECT_EQ(o.status, c.status) << o.err;
        EXPECT_NE(o.err.find(c.err), std::string::npos) << o.err;
        EXPECT_EQ(o.out, "");
    }
    const Outcome help = run_sim({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Usage: scanner-sim [OPTIONS]"), std::string::npos);
    // Help that cannot be written (a full disk) is a failure.
    const int full = std::system(("timeout 30 " + quoted(sim_binary()) + " --help >/dev/full 2>/dev/null").c_str());
    EXPECT_EQ(WIFEXITED(full) ? WEXITSTATUS(full) : -1, 1);
}

TEST(SimCommandLine, PortInUseIsAClearFailure) {
    auto first = start_sim({"--symbols", "10"});
    ASSERT_TRUE(first.ok()) << first.error().text;
    const std::string port = std::to_string((*first)->port);
    const Outcome second = run_sim({"--port", port, "--symbols", "10"});
    EXPECT_EQ(second.status, 1);
    EXPECT_NE(second.err.find("cannot listen on 127.0.0.1 port " + port + ": Address already in use"), std::string::npos)
        << second.err;
    EXPECT_EQ(second.out, "");
}

// A record that cannot be written (a full disk) ends the simulator with the reason, rather
// than leaving a soak to judge a run from half a record.
TEST(SimCommandLine, ARecordThatCannotBeWrittenEndsTheSimulator) {
    // Under --chaos the first line is written at once.
    const Outcome chaos = run_sim({"--record", "/dev/full", "--port", "0", "--chaos", "1"});
    EXPECT_EQ(chaos.status, 1) << chaos.err;
    EXPECT_NE(chaos.err.find("scanner-sim: error: cannot write record file /dev/full: No space left on device"),
              std::string::npos)
        << chaos.err;

    // Otherwise the first client's request is the first line.
    auto sim = start_sim({"--record", "/dev/full", "--symbols", "10"});
    ASSERT_TRUE(sim.ok()) << sim.error().text;
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons((*sim)->port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    const std::string request =
        "GET /api/ws/scanner HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
        "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
    ASSERT_EQ(::write(fd, request.data(), request.size()), static_cast<ssize_t>(request.size()));
    int status = -1;
    EXPECT_TRUE(eventually([&] {
        int raw = 0;
        if (::waitpid((*sim)->pid, &raw, WNOHANG) != (*sim)->pid) return false;
        status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        (*sim)->pid = -1;  // reaped: nothing left to stop
        return true;
    }));
    ::close(fd);
    EXPECT_EQ(status, 1);
}

}  // namespace
}  // namespace vornel::testing
