#pragma once
// Shared by the QUIC tests and the QUIC benchmark: certificates made at test
// time in a private temporary directory (never committed), and io_contexts on
// their own threads.
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "sim_process.hpp"

namespace vornel::quic_test {

// A directory of test certificates: one trusted CA, one untrusted CA and
// leaf certificates made on request.
class TestPki {
public:
    TestPki() {
        make_ca("ca", "Vornel Test CA");
        make_ca("rogue-ca", "Rogue Test CA");
    }
    TestPki(const TestPki&) = delete;
    TestPki& operator=(const TestPki&) = delete;

    std::string path(const std::string& name) const { return dir_.file(name).string(); }
    std::string ca_file() const { return path("ca.pem"); }
    std::string rogue_ca_file() const { return path("rogue-ca.pem"); }

    struct Leaf {
        std::string cert;
        std::string key;
    };
    // A server certificate named `name`, for `san` ("DNS:localhost,IP:127.0.0.1"),
    // with a key made by `key_args` (openssl genpkey arguments), signed by `ca` with
    // the digest `digest` ("sha256", "sha1").
    Leaf leaf(const std::string& name, const std::string& san, const std::string& key_args = ec_p256,
              const std::string& ca = "ca", const std::string& digest = "sha256") {
        const std::string key = path(name + ".key");
        const std::string csr = path(name + ".csr");
        const std::string cert = path(name + ".pem");
        const std::string ext = path(name + ".ext");
        std::ofstream(ext) << "subjectAltName=" << san << "\n"
                           << "extendedKeyUsage=serverAuth\nbasicConstraints=critical,CA:FALSE\n";
        run("openssl genpkey " + key_args + " -out " + key);
        run("openssl req -new -key " + key + " -subj /CN=" + name + " -out " + csr);
        run("openssl x509 -req -" + digest + " -in " + csr + " -CA " + path(ca + ".pem") + " -CAkey " + path(ca + ".key") +
            " -CAcreateserial -days 2 -extfile " + ext + " -out " + cert);
        return {cert, key};
    }

    static inline const std::string ec_p256 = "-algorithm EC -pkeyopt ec_paramgen_curve:P-256";

private:
    static void run(const std::string& command) {
        const std::string quiet = command + " >/dev/null 2>&1";
        if (std::system(quiet.c_str()) != 0) throw std::runtime_error("command failed: " + command);
    }
    void make_ca(const std::string& name, const std::string& cn) {
        run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -keyout " + path(name + ".key") +
            " -out " + path(name + ".pem") + " -subj '/CN=" + cn +
            "' -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign");
    }

    testing::TempDir dir_;
};

// An io_context run by `threads` threads until destroyed.
class IoThreads {
public:
    explicit IoThreads(int threads = 1) : io_(threads), work_(boost::asio::make_work_guard(io_)) {
        for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { io_.run(); });
    }
    ~IoThreads() {
        work_.reset();
        io_.stop();
        for (auto& thread : threads_) thread.join();
    }
    boost::asio::io_context& io() { return io_; }

private:
    boost::asio::io_context io_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
    std::vector<std::thread> threads_;
};

// Runs `task` on `executor` and waits for its result; empty when it has not
// finished within `limit` (a guard against a hang, not a measurement).
template <class T, class Executor>
std::optional<T> run_task(Executor executor, boost::asio::awaitable<T> task,
                          std::chrono::seconds limit = std::chrono::seconds(60)) {
    auto future = boost::asio::co_spawn(executor, std::move(task), boost::asio::use_future);
    if (future.wait_for(limit) != std::future_status::ready) return std::nullopt;
    return future.get();
}

}  // namespace vornel::quic_test
