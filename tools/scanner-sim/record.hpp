#pragma once
// The simulator's record of what clients did: one JSON object per line,
// flushed at once, so that a test can read it while the simulator runs.
//
//   {"t_ms":12,"conn":0,"kind":"request","transport":"ws","peer":"127.0.0.1:41234",
//    "request":"GET /api/ws/scanner?api_key=k HTTP/1.1","headers":[["Host","127.0.0.1:8080"],…]}
//   {"t_ms":13,"conn":0,"kind":"event","event":"open","detail":""}
//
// "t_ms" counts milliseconds on a monotonic clock from the simulator's start.
// "headers" keeps the field names as the client wrote them, in order; "sni" is
// the TLS server name the client sent (null without TLS or without the name).
// Events: "open" (feed started), "refused" (detail: the status), "pong",
// "ping" (detail: payload), "message" (a data message from the client),
// "close" (a Close frame from the client; detail: its reason), "end" (the
// connection is over; detail: "messages=N rows=N bytes=N" sent to it).
// Texts that are not valid UTF-8 are written with U+FFFD in their place.
//
// Under --chaos (see chaos.hpp) connections also record "accept" (detail: the
// transport and the client's address, written as the attempt arrives, before
// any handshake) and "fault" (detail: the fault's name and its particulars),
// every attempt ends with "end", and lines of kind "chaos" mark the run:
//   {"t_ms":0,"kind":"chaos","event":"start","detail":"seed=1 every_ms=5000 monotonic_ms=5123456"}
//   {"t_ms":90000,"kind":"chaos","event":"calm","detail":""}
//   {"t_ms":100000,"kind":"chaos","event":"freeze","detail":""}
// "monotonic_ms" is the simulator's start on the system's monotonic clock
// (CLOCK_MONOTONIC), so that others can place "t_ms" on their own clock.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "result.hpp"

namespace vornel::sim {

struct RecordFile {
    std::mutex mutex;
    std::FILE* file = nullptr;
    std::string path;
    std::chrono::steady_clock::time_point start;
    // Set at the first line that could not be written (a full disk): no line is written
    // after it, since a record with a hole in it would mislead whoever reads it.
    std::optional<std::string> failure;
    std::function<void()> on_failure;  // called once, with the mutex held, when `failure` is set
    ~RecordFile();
};

struct ConnectionRecord {
    std::uint64_t conn = 0;
    std::string transport;           // "ws", "wss", "quic"
    std::string peer;                // address:port of the client
    std::string request;             // the request line (QUIC: the auth message)
    std::optional<std::string> sni;  // the TLS server name the client sent, if any
    std::vector<std::pair<std::string, std::string>> headers;
};

// Opens (truncates) the record file at `path`; `start` is time zero of "t_ms".
Result<std::unique_ptr<RecordFile>> open_record(const std::string& path, std::chrono::steady_clock::time_point start);

// All do nothing when `record` is null or has failed (see RecordFile::failure).
void record_connection(RecordFile* record, const ConnectionRecord& connection);
void record_event(RecordFile* record, std::uint64_t conn, std::string_view event, std::string_view detail = {});
void record_chaos(RecordFile* record, std::string_view event, std::string_view detail = {});

}  // namespace vornel::sim
