// The key the program puts into the WebSocket URL, as the real scanner-sim on
// loopback receives and accepts it.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/connection_url.hpp"
#include "sim_process.hpp"
#include "ws_client_runner.hpp"

namespace vornel::testing {
namespace {

// A null result means the failure is already recorded with the simulator's error text. ADD_FAILURE
// does not stop the test, so the caller must check the pointer before it uses it.
std::unique_ptr<SimProcess> must_start(std::vector<std::string> args) {
    auto sim = start_sim(std::move(args));
    if (!sim) {
        ADD_FAILURE() << sim.error().text;
        return nullptr;
    }
    return std::move(*sim);
}

TEST(WsClient, PercentEncodedKeyArrivesAndIsAccepted) {
    const std::string key = "k y&=#\xc3\xbc+/%";
    TempDir dir;
    const auto record = dir.file("record").string();
    auto sim = must_start({"--symbols", "20", "--api-key", key, "--record", record});
    ASSERT_TRUE(sim);
    ClientRunner client(connection_url(sim->url(), key));
    ASSERT_TRUE(eventually([&] { return client.connected() && client.row_count() == 20; }));
    const auto requests = record_lines(record, "request");
    ASSERT_EQ(requests.size(), 1u);
    // Escaping works byte by byte: the space becomes %20, "&" %26, the two bytes of "ü" %C3%BC and
    // "%" itself %25, while k and y stay as they are.
    EXPECT_EQ(requests[0]["request"], "GET /api/ws/scanner?api_key=k%20y%26%3D%23%C3%BC%2B%2F%25 HTTP/1.1");
}

}  // namespace
}  // namespace vornel::testing
