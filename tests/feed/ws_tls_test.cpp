// wss against scanner-sim with certificates made for the test by a test CA.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "sim_process.hpp"
#include "ws_client_runner.hpp"

namespace vornel::testing {
namespace {

using namespace std::chrono_literals;

// Runs a shell command in `dir`; true on success.
bool run(const TempDir& dir, const std::string& command) {
    // The command runs inside the directory, so the bare file names in the openssl calls below all
    // land there and go away with it.
    const std::string line = "cd '" + dir.path.string() + "' && " + command + " >/dev/null 2>&1";
    return std::system(line.c_str()) == 0;
}

bool make_ca(const TempDir& dir, const std::string& name) {
    // Makes a self-signed certificate and its key as name.pem and name.key, the names
    // make_server_cert builds from its `ca` argument. -nodes leaves the key unencrypted, so
    // openssl asks for no passphrase.
    return run(dir, "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -keyout " + name +
                        ".key -out " + name + ".pem -subj '/CN=vornel test " + name +
                        "' -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign");
}

// A server certificate with the given subjectAltName, signed by `ca`.
bool make_server_cert(const TempDir& dir, const std::string& name, const std::string& ca, const std::string& san) {
    dir.write(name + ".ext", "subjectAltName=" + san +
                                 "\nbasicConstraints=CA:FALSE\nkeyUsage=digitalSignature\nextendedKeyUsage=serverAuth\n");
    return run(dir, "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " + name + ".key -out " +
                        name + ".csr -subj '/CN=" + name + "'") &&
           run(dir, "openssl x509 -req -in " + name + ".csr -CA " + ca + ".pem -CAkey " + ca +
                        ".key -CAcreateserial -days 2 -out " + name + ".pem -extfile " + name + ".ext");
}

class WsTls : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = new TempDir;
        // The chain stops at the first failure and leaves ok false. "wrong-name" has the right
        // issuer but other names, while "untrusted" has the right names but another issuer, so
        // each differs from "good" in a single respect.
        ok = make_ca(*dir, "ca") && make_ca(*dir, "other-ca") &&
             make_server_cert(*dir, "good", "ca", "DNS:localhost,IP:127.0.0.1") &&
             make_server_cert(*dir, "wrong-name", "ca", "DNS:other.example,IP:127.0.0.2") &&
             make_server_cert(*dir, "untrusted", "other-ca", "DNS:localhost,IP:127.0.0.1");
    }
    static void TearDownTestSuite() { delete dir; }
    // A fatal failure in SetUp keeps the test body from running, so every test fails with this
    // message instead of an obscure TLS error.
    void SetUp() override { ASSERT_TRUE(ok) << "openssl could not make the test certificates"; }

    static std::string path(const std::string& file) { return dir->file(file).string(); }
    std::unique_ptr<SimProcess> start_wss(const std::string& cert, const std::string& record,
                                          std::vector<std::string> more = {}) {
        std::vector<std::string> args{"--symbols",         "10",       "--cert", path(cert + ".pem"), "--key",
                                      path(cert + ".key"), "--record", record};
        args.insert(args.end(), more.begin(), more.end());
        auto sim = start_sim(std::move(args));
        if (!sim) {
            ADD_FAILURE() << sim.error().text;
            return nullptr;
        }
        EXPECT_EQ((*sim)->scheme, "wss");
        return std::move(*sim);
    }

    static inline TempDir* dir = nullptr;
    static inline bool ok = false;
};

TEST_F(WsTls, TrustedCertificateConnectsByNameAndByAddress) {
    struct Case {
        std::string host;
        nlohmann::json sni;  // what the server saw: the name for a host name, nothing for an IP literal
    };
    // The nullptr becomes a JSON null, which the recorded "sni" must equal in the address case.
    const Case cases[] = {{"localhost", "localhost"}, {"127.0.0.1", nullptr}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        // A new directory for each case keeps the request count from including earlier cases. It
        // is declared before the simulator and the client, so it is removed only after both have
        // been destroyed.
        TempDir records;
        const auto record = records.file("record").string();
        auto sim = start_wss("good", record);
        ASSERT_TRUE(sim);
        WsClientOptions options;
        options.ca_file = path("ca.pem");
        ClientRunner client("wss://" + c.host + ":" + std::to_string(sim->port) + "/api/ws/scanner", options);
        ASSERT_TRUE(eventually([&] { return client.connected() && client.row_count() == 10; }));
        const auto requests = record_lines(record, "request");
        // Exactly one request shows that the client connected at its first attempt, without a
        // retry.
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0]["transport"], "wss");
        EXPECT_EQ(requests[0]["sni"], c.sni);
    }
}

TEST_F(WsTls, WrongNameOrUntrustedAuthorityNeverConnects) {
    struct Case {
        std::string name;
        std::string cert;
        std::string host;
        std::string ca;  // empty: the system store
    };
    const Case cases[] = {
        {"certificate for another host name", "wrong-name", "localhost", "ca.pem"},
        {"certificate for another address", "wrong-name", "127.0.0.1", "ca.pem"},
        {"signed by an untrusted authority", "untrusted", "localhost", "ca.pem"},
        {"test authority not in the system store", "good", "localhost", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir records;
        const auto record = records.file("record").string();
        auto sim = start_wss(c.cert, record);
        ASSERT_TRUE(sim);
        WsClientOptions options;
        if (!c.ca.empty()) options.ca_file = path(c.ca);
        const AppHandle app = make_app_handle(50);
        const auto url = "wss://" + c.host + ":" + std::to_string(sim->port) + "/api/ws/scanner";
        const auto result = run_one_attempt(url, options, 20s, app);
        ASSERT_TRUE(result.has_value()) << "the attempt ended";
        ASSERT_FALSE(result->ok());
        // Checking the text keeps another failure, such as a refused connection, from passing as a
        // rejected certificate.
        EXPECT_NE(result->error().text.find("TLS handshake"), std::string::npos) << result->error().text;
        EXPECT_FALSE(app->app.connected);
        EXPECT_TRUE(record_lines(record, "request").empty()) << "no request went out";
    }
}

TEST_F(WsTls, AnUpgradeNeverAnsweredAfterTlsIsRetriedAfterTheLimit) {
    TempDir records;
    const auto record = records.file("record").string();
    const auto scenario = records.write("scenario", "stall\n");
    auto sim = start_wss("good", record, {"--scenario", scenario});
    ASSERT_TRUE(sim);
    WsClientOptions options;
    options.ca_file = path("ca.pem");
    options.attempt_limit = 1s;
    ClientRunner client("wss://localhost:" + std::to_string(sim->port) + "/api/ws/scanner", options);
    ASSERT_TRUE(eventually([&] { return record_lines(record, "request").size() >= 2; }, 20s));
    EXPECT_FALSE(client.connected());
    const auto requests = record_lines(record, "request");
    // The limit, then the 5 s pause. A request is recorded after its TLS handshake, which
    // counts against the limit: a slow first handshake (a sanitized build on a loaded
    // machine) shortens the gap by its length, so the lower bound leaves it half the limit.
    const auto gap = requests[1]["t_ms"].get<std::int64_t>() - requests[0]["t_ms"].get<std::int64_t>();
    EXPECT_GE(gap, 5500);
    EXPECT_LE(gap, 7500);
}

// The trusted authorities are read at every attempt: a CA file that was wrong
// when an attempt failed counts as it is at the next one.
TEST_F(WsTls, ACaFileChangedAfterAFailedAttemptCountsAtTheNextOne) {
    TempDir records;
    const auto record = records.file("record").string();
    auto sim = start_wss("good", record);
    ASSERT_TRUE(sim);
    const auto changing_ca = records.file("changing-ca.pem");
    std::filesystem::copy_file(path("other-ca.pem"), changing_ca);
    WsClientOptions options;
    options.ca_file = changing_ca.string();
    ClientRunner client("wss://localhost:" + std::to_string(sim->port) + "/api/ws/scanner", options);
    // The first attempt fails its TLS handshake at once: the server's authority is not trusted.
    std::this_thread::sleep_for(1500ms);
    EXPECT_FALSE(client.connected());
    EXPECT_TRUE(record_lines(record, "request").empty());
    std::filesystem::copy_file(path("ca.pem"), changing_ca, std::filesystem::copy_options::overwrite_existing);
    ASSERT_TRUE(eventually([&] { return client.connected() && client.row_count() == 10; }, 15s));
    const auto requests = record_lines(record, "request");
    ASSERT_EQ(requests.size(), 1u);
    // The 5 s pause after a failed attempt came first: the CA file was read afresh by the
    // second attempt, not by a first one that started late.
    EXPECT_GE(requests[0]["t_ms"].get<std::int64_t>(), 5000);
}

}  // namespace
}  // namespace vornel::testing
