/*
 * Runs the simulator as a child process and reads back what it did. start_sim spawns it with
 * stdout on a pipe, waits for the lines naming its endpoints and returns a SimProcess that owns
 * the child; destroying that object stops and reaps it. The record readers parse a JSON-lines file
 * that may still be growing, so tests can call them repeatedly through `eventually`.
 */
#include "sim_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

// POSIX leaves this declaration to the program; it hands the child our environment.
extern char** environ;

namespace vornel::testing {

TempDir::TempDir() {
    // mkdtemp writes the final name over the X's in place, so the string must be modifiable.
    std::string pattern = (std::filesystem::temp_directory_path() / "vornel-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path = pattern;
}

TempDir::~TempDir() {
    // The error_code overload reports failure without throwing, which a destructor must not do.
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

std::string TempDir::write(const std::string& name, const std::string& text) const {
    const auto at = file(name);
    std::ofstream out(at, std::ios::binary);
    out << text;
    return at.string();
}

std::string sim_binary() {
    // A variable that is set but empty counts as unset.
    if (const char* env = std::getenv("SCANNER_SIM_BIN"); env && *env) return env;
#ifdef SCANNER_SIM_PATH
    return SCANNER_SIM_PATH;
#else
    return "scanner-sim";
#endif
}

SimProcess::~SimProcess() {
    // Nothing was started. The guard matters: kill(-1) would signal every process we may signal,
    // and kill(0) our whole group.
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    // Up to 500 waits of 10 ms, about 5 seconds, for a clean exit. A successful waitpid also reaps
    // the child.
    for (int i = 0; i < 500; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // SIGKILL cannot be caught, so the wait below may block.
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

std::string SimProcess::url(const std::string& path) const {
    return scheme + "://" + host + ":" + std::to_string(port) + path;
}

std::string SimProcess::quic_url() const { return "quic://" + host + ":" + std::to_string(quic_port); }

namespace {

// Accepts "--port 0" and "--port=0"; requiring the "=" keeps a longer option with the same start
// from matching.
bool names_option(const std::vector<std::string>& args, const std::string& option) {
    for (const auto& a : args)
        if (a == option || a.starts_with(option + "=")) return true;
    return false;
}

// The port of "listening SCHEME HOST:PORT"; false when the line is not one.
bool listening_line(const std::string& line, std::string& scheme, std::string& host, std::uint16_t& port) {
    std::istringstream words(line);
    std::string listening, where;
    words >> listening >> scheme >> where;
    // The last colon, so "[::1]:4433" splits into "[::1]" and 4433.
    const auto colon = where.rfind(':');
    if (listening != "listening" || colon == std::string::npos) return false;
    host = where.substr(0, colon);
    port = static_cast<std::uint16_t>(std::stoi(where.substr(colon + 1)));
    return true;
}

}  // namespace

Result<std::unique_ptr<SimProcess>> start_sim(std::vector<std::string> args) {
    if (!names_option(args, "--port")) {
        // Port 0 lets the system pick a free port, so simulators can run side by side.
        args.push_back("--port");
        args.push_back("0");
    }
    const std::size_t lines_wanted = names_option(args, "--quic-port") ? 2 : 1;
    const std::string binary = sim_binary();
    // Points into `binary` and `args`, which must not change before the spawn.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(binary.c_str()));
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    int out[2];
    // Close-on-exec keeps both pipe ends out of the child; the dup2 copy on its stdout stays open.
    if (pipe2(out, O_CLOEXEC) != 0) return fail("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    auto sim = std::make_unique<SimProcess>();
    const int spawned = posix_spawn(&sim->pid, binary.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // While we held the write end, read would never report the end of output after the child
    // exits.
    close(out[1]);
    if (spawned != 0) {
        close(out[0]);
        // A failed spawn leaves the pid unspecified, and the destructor must not signal it.
        sim->pid = -1;
        return fail("cannot start " + binary);
    }

    // "listening ws 127.0.0.1:PORT", then "listening quic 127.0.0.1:PORT" when asked for.
    std::string text;
    const auto lines = [&] { return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')); };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (lines() < lines_wanted && std::chrono::steady_clock::now() < deadline) {
        pollfd p{out[0], POLLIN, 0};
        // The 100 ms timeout lets the loop check its deadline even when the child prints nothing.
        if (poll(&p, 1, 100) <= 0) continue;
        char buffer[256];
        const ssize_t n = read(out[0], buffer, sizeof buffer);
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    close(out[0]);
    std::istringstream printed(text);
    std::string line, scheme, host;
    std::uint16_t port = 0;
    // The scheme picks the fields, so the lines may come in either order. A failure return
    // destroys `sim` and so stops the child.
    for (std::size_t i = 0; i < lines_wanted; ++i) {
        if (!std::getline(printed, line) || !listening_line(line, scheme, host, port))
            return fail("scanner-sim did not start: '" + text + "'");
        if (scheme == "quic") {
            sim->quic_port = port;
        } else {
            sim->scheme = scheme;
            sim->host = host;
            sim->port = port;
        }
    }
    return sim;
}

std::vector<nlohmann::json> read_record(const std::string& path) {
    std::vector<nlohmann::json> lines;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        // The last line may be caught half written.
        auto parsed = nlohmann::json::parse(line, nullptr, false);
        if (!parsed.is_discarded()) lines.push_back(std::move(parsed));
    }
    return lines;
}

std::vector<nlohmann::json> record_lines(const std::string& path, const std::string& kind, const std::string& event) {
    std::vector<nlohmann::json> out;
    for (auto& line : read_record(path)) {
        // The default makes a line without "kind" a mismatch instead of an exception.
        if (line.value("kind", "") != kind) continue;
        if (!event.empty() && line.value("event", "") != event) continue;
        out.push_back(std::move(line));
    }
    return out;
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // Tested before the deadline, so the condition runs at least once even with a zero limit.
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace vornel::testing
