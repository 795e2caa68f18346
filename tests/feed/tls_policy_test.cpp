// One trust policy on both transports: the same server certificate, made by the
// tests' own CA and served by one scanner-sim on wss and QUIC at once, is refused
// or accepted by both clients alike. The bar is OpenSSL's default security level
// on Debian (level 2, 112 bits): RSA keys under 2048 bits, EC keys under 224 bits
// and SHA-1 or MD5 signatures never connect.
#include <chrono>
#include <cstdlib>
#include <exception>
#include <future>
#include <map>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "feed/quic_client.hpp"
#include "quic_test_support.hpp"
#include "sim_process.hpp"
#include "ws_client_runner.hpp"

namespace vornel {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using ::testing::HasSubstr;

enum class Transport { Wss, Quic };

struct CertCase {
    std::string name;
    std::string key_args;  // openssl genpkey arguments of the server's key
    std::string issuer;    // "ca" (the tests' EC P-256 CA), "rsa-ca" (RSA-2048: MD5 needs RSA), "weak-ca" (RSA-1024)
    std::string digest;    // what the issuer signs the server's certificate with
    bool connects;
};

const std::string kRsa2048 = "-algorithm RSA -pkeyopt rsa_keygen_bits:2048";
const std::string kP256 = "-algorithm EC -pkeyopt ec_paramgen_curve:P-256";

const CertCase kCases[] = {
    {"Rsa1024", "-algorithm RSA -pkeyopt rsa_keygen_bits:1024", "ca", "sha256", false},
    {"Sha1Signed", kP256, "ca", "sha1", false},
    {"Sha1SignedByRsa", kRsa2048, "rsa-ca", "sha1", false},
    {"Md5Signed", kRsa2048, "rsa-ca", "md5", false},
    {"SignedByAnRsa1024Ca", kP256, "weak-ca", "sha256", false},
    {"Rsa2048", kRsa2048, "ca", "sha256", true},
    {"Rsa2048ByRsa", kRsa2048, "rsa-ca", "sha256", true},
    {"Rsa4096", "-algorithm RSA -pkeyopt rsa_keygen_bits:4096", "ca", "sha256", true},
    {"EcdsaP256", kP256, "ca", "sha256", true},
    {"EcdsaP384", "-algorithm EC -pkeyopt ec_paramgen_curve:P-384", "ca", "sha384", true},
};

struct PolicyCase {
    CertCase cert;
    Transport transport;
};

std::string case_name(const PolicyCase& c) { return c.cert.name + (c.transport == Transport::Wss ? "OnWss" : "OnQuic"); }

void PrintTo(const PolicyCase& c, std::ostream* out) { *out << case_name(c); }

class TlsPolicy : public ::testing::TestWithParam<PolicyCase> {
protected:
    // Every certificate once for the suite (an RSA-4096 key takes a while to make).
    // A failure to make them fails every case (an exception here would skip them).
    static void SetUpTestSuite() {
        try {
            pki = new quic_test::TestPki;
            make_rsa_cas();
            for (const CertCase& c : kCases)
                leaves[c.name] = pki->leaf(c.name, "DNS:localhost,IP:127.0.0.1", c.key_args, c.issuer, c.digest);
        } catch (const std::exception& e) {
            setup_failure = e.what();
        }
    }
    static void TearDownTestSuite() {
        delete pki;
        pki = nullptr;
        leaves.clear();
    }
    void SetUp() override { ASSERT_EQ(setup_failure, "") << "the test certificates could not be made"; }

    // Two more test authorities in the same directory, and the bundle that trusts all three.
    static void make_rsa_cas() {
        std::string command;
        for (const auto& [name, bits] : {std::pair{"rsa-ca", "2048"}, std::pair{"weak-ca", "1024"}}) {
            const std::string ca = name;
            command += "openssl req -x509 -newkey rsa:" + std::string(bits) + " -nodes -days 2 -keyout " +
                       pki->path(ca + ".key") + " -out " + pki->path(ca + ".pem") + " -subj '/CN=Vornel Test " + ca +
                       "' -addext basicConstraints=critical,CA:TRUE"
                       " -addext keyUsage=critical,keyCertSign,cRLSign >/dev/null 2>&1 && ";
        }
        command += "cat " + pki->ca_file() + " " + pki->path("rsa-ca.pem") + " " + pki->path("weak-ca.pem") + " > " +
                   pki->path("bundle.pem");
        if (std::system(command.c_str()) != 0) throw std::runtime_error("command failed: " + command);
    }
    static std::string trusted() { return pki->path("bundle.pem"); }

    static inline quic_test::TestPki* pki = nullptr;
    static inline std::map<std::string, quic_test::TestPki::Leaf> leaves;
    static inline std::string setup_failure;
};

// The WebSocket client: a refused certificate fails the TLS handshake of the one
// attempt; an accepted one brings the market.
void check_wss(const testing::SimProcess& sim, const std::string& ca_file, bool connects) {
    WsClientOptions options;
    options.ca_file = ca_file;
    const std::string url = "wss://localhost:" + std::to_string(sim.port) + "/api/ws/scanner";
    if (connects) {
        testing::ClientRunner client(url, options);
        EXPECT_TRUE(testing::eventually([&] { return client.connected() && client.row_count() == 10; }))
            << "no market over wss";
        return;
    }
    const AppHandle app = make_app_handle(50);
    const auto result = testing::run_one_attempt(url, options, 20s, app);
    ASSERT_TRUE(result.has_value()) << "the attempt did not end";
    ASSERT_FALSE(result->ok()) << "wss connected";
    EXPECT_THAT(result->error().text, HasSubstr("TLS handshake"));
    EXPECT_FALSE(app->app.connected);
}

// The QUIC client, one attempt on a strand as the program runs it: a refused
// certificate ends it in the handshake; an accepted one brings the market.
void check_quic(const testing::SimProcess& sim, const std::string& ca_file, bool connects) {
    quic_test::IoThreads io(2);
    const AppHandle app = make_app_handle(50);
    QuicClientOptions options;
    options.ca_file = ca_file;
    auto done = std::make_shared<std::promise<Error>>();
    auto ended = done->get_future();
    asio::co_spawn(
        asio::make_strand(io.io()),
        quic_connect_and_consume("quic://localhost:" + std::to_string(sim.quic_port), "", app, options),
        [done](const std::exception_ptr& e, Error error) { done->set_value(e ? Error{"exception"} : std::move(error)); });
    if (connects) {
        EXPECT_TRUE(testing::eventually([&] {
            std::lock_guard lock(app->mutex);
            return app->app.connected && app->app.rows_by_symbol.size() == 10;
        })) << "no market over QUIC";
        return;  // the attempt is dropped with its io_context
    }
    ASSERT_EQ(ended.wait_for(30s), std::future_status::ready) << "the attempt did not end";
    EXPECT_THAT(ended.get().text, HasSubstr("certificate verification failed"));
    std::lock_guard lock(app->mutex);
    EXPECT_FALSE(app->app.connected);
}

TEST_P(TlsPolicy, BothTransportsGiveTheSameVerdict) {
    const PolicyCase& c = GetParam();
    const auto& leaf = leaves.at(c.cert.name);
    auto sim = testing::start_sim(
        {"--symbols", "10", "--cert", leaf.cert, "--key", leaf.key, "--quic-port", "0", "--host", "127.0.0.1"});
    ASSERT_TRUE(sim.ok()) << sim.error().text;
    if (c.transport == Transport::Wss) {
        check_wss(**sim, trusted(), c.cert.connects);
    } else {
        check_quic(**sim, trusted(), c.cert.connects);
    }
}

std::vector<PolicyCase> all_cases() {
    std::vector<PolicyCase> cases;
    for (const CertCase& c : kCases)
        for (const Transport t : {Transport::Wss, Transport::Quic}) cases.push_back({c, t});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Certificates, TlsPolicy, ::testing::ValuesIn(all_cases()),
                         [](const auto& case_info) { return case_name(case_info.param); });

}  // namespace
}  // namespace vornel
