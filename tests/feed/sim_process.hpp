#pragma once
// What the feed tests and benchmarks share: a temporary folder, polling for a
// condition, and the real scanner-sim on loopback (WebSocket, and QUIC when
// asked for): start it, find its ports, read its record, stop it.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "result.hpp"

namespace vornel::testing {

// A fresh directory under the system's temp dir, removed with everything in it.
struct TempDir {
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::filesystem::path path;
    std::filesystem::path file(const std::string& name) const { return path / name; }
    // Writes `text` to a file in the directory and returns its path.
    std::string write(const std::string& name, const std::string& text) const;
};

// The scanner-sim program: $SCANNER_SIM_BIN, else the one built beside the tests.
std::string sim_binary();

// A running scanner-sim, stopped (SIGTERM, then SIGKILL) when destroyed.
struct SimProcess {
    SimProcess() = default;
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;
    ~SimProcess();
    pid_t pid = -1;
    std::string scheme;  // "ws" or "wss"
    std::string host;    // as printed: "127.0.0.1" or "[::1]"
    std::uint16_t port = 0;
    std::uint16_t quic_port = 0;  // 0 without --quic-port
    // scheme://host:port followed by `path`.
    std::string url(const std::string& path = "/api/ws/scanner") const;
    // quic://host:quic_port
    std::string quic_url() const;
};

// Starts scanner-sim with `args` and "--port 0" (unless args name a port) and
// waits for the lines that name its endpoints (QUIC's too when args name a QUIC port).
Result<std::unique_ptr<SimProcess>> start_sim(std::vector<std::string> args);

// Every JSON line of a record file written so far.
std::vector<nlohmann::json> read_record(const std::string& path);
// Only the lines of one kind ("request" or "event"); events optionally of one name.
std::vector<nlohmann::json> record_lines(const std::string& path, const std::string& kind, const std::string& event = {});

// Polls `condition` every few milliseconds until it holds or `limit` passes.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(30));

}  // namespace vornel::testing
