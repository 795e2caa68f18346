/*
 * Writes the simulator's record: each connection, event or chaos mark becomes one JSON object on
 * its own line. The record functions build the object and hand it to write_line, which adds the
 * time, serializes it and appends it under the record's mutex. The first write that fails sets
 * `failure`, and from then on lines are dropped.
 */
#include "record.hpp"

#include <cerrno>
#include <system_error>

#include <nlohmann/json.hpp>

namespace vornel::sim {
namespace {

using Json = nlohmann::json;

void write_line(RecordFile& record, Json object) {
    // Read before the lock is taken, so with competing threads neighbouring lines can be slightly
    // out of "t_ms" order.
    const auto now = std::chrono::steady_clock::now();
    object["t_ms"] = std::chrono::duration_cast<std::chrono::milliseconds>(now - record.start).count();
    // Payloads come from clients and may be any bytes: replace what is not UTF-8.
    const std::string line = object.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
    const std::lock_guard lock(record.mutex);
    if (record.failure) return;
    // A short write and a failed flush both count as failure, since buffered bytes may only hit a
    // full disk at the flush.
    if (std::fwrite(line.data(), 1, line.size(), record.file) == line.size() && std::fflush(record.file) == 0) return;
    record.failure = "cannot write record file " + record.path + ": " + std::generic_category().message(errno);
    // The mutex is not recursive and is still held here, so the callback must not record a line
    // itself.
    if (record.on_failure) record.on_failure();
}

}  // namespace

RecordFile::~RecordFile() {
    // Each line was flushed and checked as it was written: a failed close loses nothing.
    if (file) (void)std::fclose(file);
}

Result<std::unique_ptr<RecordFile>> open_record(const std::string& path, std::chrono::steady_clock::time_point start) {
    auto record = std::make_unique<RecordFile>();
    record->file = std::fopen(path.c_str(), "w");
    if (!record->file) return fail("cannot write record file " + path + ": " + std::generic_category().message(errno));
    record->path = path;
    record->start = start;
    return record;
}

void record_connection(RecordFile* record, const ConnectionRecord& connection) {
    if (!record) return;
    Json headers = Json::array();
    // Name and value go in as a pair inside an array, because a JSON object would lose repeated
    // names and their order.
    for (const auto& [name, value] : connection.headers) headers.push_back(Json::array({name, value}));
    write_line(*record, Json{{"conn", connection.conn},
                             {"kind", "request"},
                             {"transport", connection.transport},
                             {"peer", connection.peer},
                             {"request", connection.request},
                             {"sni", connection.sni ? Json(*connection.sni) : Json(nullptr)},
                             {"headers", std::move(headers)}});
}

void record_event(RecordFile* record, std::uint64_t conn, std::string_view event, std::string_view detail) {
    if (!record) return;
    write_line(*record, Json{{"conn", conn}, {"kind", "event"}, {"event", event}, {"detail", detail}});
}

void record_chaos(RecordFile* record, std::string_view event, std::string_view detail) {
    if (!record) return;
    write_line(*record, Json{{"kind", "chaos"}, {"event", event}, {"detail", detail}});
}

}  // namespace vornel::sim
