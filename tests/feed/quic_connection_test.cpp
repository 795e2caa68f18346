// The QUIC connection layer on its own: a client and a listener on loopback.
#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <string>

#include <poll.h>

#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "feed/quic/datagrams.hpp"
#include "feed/quic/endpoint.hpp"
#include "feed_server/quic_server.hpp"
#include "quic_test_support.hpp"

namespace vornel {
namespace {

namespace asio = boost::asio;
using udp = asio::ip::udp;
using quic::ConnectionPtr;
using quic::Task;
using quic_test::IoThreads;
using quic_test::run_task;
using quic_test::TestPki;
using ::testing::HasSubstr;

// Both ends use this name unless a test gives the listener another one, as the "another-protocol"
// case does to make the handshake fail.
constexpr const char* alpn = "vornel-test";

// What the server lets a client send. One bidirectional stream is enough, since each connection in
// these tests opens at most one.
quic::Limits server_limits() {
    quic::Limits limits;
    limits.max_streams_bidi = 1;
    limits.max_stream_data_bidi_remote = 64 * 1024;
    limits.max_data = 1024 * 1024;
    return limits;
}

// Deliberately tight client windows: traffic only flows if credit comes back.
quic::Limits client_limits() {
    // At most 10 server streams may be open at once, so a server that wants more waits until the
    // client has finished with earlier ones. The stream window of 2,100,000 bytes holds the
    // largest framed message (2,000,004 bytes) but not the 3,000,000-byte stream, and the 4 MiB
    // connection window is shared by all streams.
    quic::Limits limits;
    limits.max_streams_uni = 10;
    limits.max_stream_data_uni = 2'100'000;
    limits.max_stream_data_bidi_local = 64 * 1024;
    limits.max_data = 4 * 1024 * 1024;
    return limits;
}

// Puts a four-byte length, highest byte first, before the body. "the end" becomes 0, 0, 0, 7 and
// its seven letters, 11 bytes in all, which is why some clients below read into an array of 11.
// The prefix counts the body only, not itself.
std::string framed(std::string body) {
    std::string out(4, '\0');
    const auto n = static_cast<uint32_t>(body.size());
    out[0] = static_cast<char>(n >> 24);
    out[1] = static_cast<char>(n >> 16);
    out[2] = static_cast<char>(n >> 8);
    out[3] = static_cast<char>(n);
    return out + body;
}

// Undoes the prefix written by framed. The cast to unsigned char matters where char is signed:
// 2,000,000 is the bytes 00 1E 84 80, and a sign-extended 84 would set all the higher bits of n
// and wipe out the 1E before it.
uint32_t read_length(const std::array<char, 4>& prefix) {
    uint32_t n = 0;
    for (char c : prefix) n = (n << 8) | static_cast<unsigned char>(c);
    return n;
}

using ServerSide = std::function<Task<void>(ConnectionPtr)>;

// Runs a listener and a client in one process, each on its own IoThreads, with certificates made
// by pki_. A test calls listen with the coroutine the server runs for each connection, then drives
// the client through run_task and checks the text it returns: "ok", received data, or an error
// that says which step failed.
class QuicLayer : public ::testing::Test {
protected:
    // Stops the listener on the server's own io context, not on the test's thread. The wait is
    // needed twice over: the posted lambda refers to the local promise, and the members must not
    // be destroyed while the stop is still to run. Tests that never call listen have no listener
    // and skip all this.
    void TearDown() override {
        if (listener_) {
            std::promise<void> stopped;
            asio::post(server_.io(), [&] {
                listener_->stop();
                stopped.set_value();
            });
            stopped.get_future().wait();
        }
    }

    // Starts a listener whose connections run `side`; returns its address.
    udp::endpoint listen(const TestPki::Leaf& leaf, ServerSide side, std::string server_alpn = alpn,
                         quic::Limits limits = server_limits()) {
        auto credentials = quic::server_credentials(leaf.cert, leaf.key);
        EXPECT_TRUE(credentials.ok()) << credentials.error().text;
        auto executor = server_.io().get_executor();
        // Port 0 lets the system pick a free port, so tests running side by side do not collide.
        // The real port is known only once the socket is bound, so callers must use the address
        // listen returns.
        auto opened = quic::Listener::open(
            executor, udp::endpoint(asio::ip::make_address("127.0.0.1"), 0),
            quic::ServerOptions{server_alpn, *credentials, limits},
            [executor, side](ConnectionPtr conn) { asio::co_spawn(executor, side(std::move(conn)), asio::detached); });
        EXPECT_TRUE(opened.ok()) << opened.error().text;
        listener_ = *opened;
        return listener_->local_endpoint();
    }

    // The client trusts the authority in ca_file, and each test passes the one from pki_. A leaf
    // signed by "rogue-ca" therefore has to be refused.
    quic::ClientOptions client_options(std::string ca_file) {
        quic::ClientOptions options;
        options.alpn = alpn;
        options.ca_file = std::move(ca_file);
        options.limits = client_limits();
        return options;
    }

    // Members are destroyed in reverse order, so listener_, declared last, lets go of its listener
    // while both IoThreads still exist. Keep it after them.
    TestPki pki_;
    IoThreads server_;
    IoThreads client_;
    std::shared_ptr<quic::Listener> listener_;
};

// For tests where only the client's view counts. The handshake result is dropped because some TLS
// cases are meant to fail there, and the client reports the reason. The endless sleep keeps this
// coroutine's reference to the connection, which returning would drop.
Task<void> serve_nothing(ConnectionPtr conn) {
    (void)co_await conn->handshake();
    co_await conn->sleep_until(quic::Clock::time_point::max());
}

// The server pushes 250 streams through a limit of 10, so it finishes only if the client keeps
// granting new ones as it releases old ones. Stream 100 carries 2,000,000 bytes among bodies of
// 100, to show that a message spread over many packets does not upset the order.
TEST_F(QuicLayer, StreamsArriveInOrderPastTheStreamLimitWithALargeMessageAmongThem) {
    constexpr int streams = 250;
    constexpr int large = 100;
    // Neighbouring bodies use different letters, so a swapped or mixed body is noticed. Stream 100
    // is the letter 'w', since 100 % 26 is 22. Both sides build the expected body from this one
    // function.
    auto body_of = [](int i) { return std::string(i == large ? 2'000'000 : 100, static_cast<char>('a' + i % 26)); };
    auto leaf = pki_.leaf("localhost", "DNS:localhost");
    auto server = listen(leaf, [body_of](ConnectionPtr conn) -> Task<void> {
        if (!co_await conn->handshake()) co_return;
        auto bidi = co_await conn->accept_bidi_stream();
        if (!bidi) co_return;
        std::array<char, 5> hello{};
        if (!co_await conn->read_exact(*bidi, hello)) co_return;
        // "hello" and " back\n" make the 11 bytes the client's reply array expects. The last
        // argument of write_all is false here, so the stream is not finished, while the one-way
        // streams below are written with true.
        std::string answer = std::string(hello.data(), hello.size()) + " back\n";
        (void)co_await conn->write_all(*bidi, std::move(answer), false);
        for (int i = 0; i < streams; ++i) {
            auto uni = co_await conn->open_uni_stream();
            if (!uni) co_return;
            std::string message = framed(body_of(i));
            (void)co_await conn->write_all(*uni, std::move(message), true);
            // The server is done with the stream once the write returns, yet the client must still
            // receive the whole body. The content check on the other side covers that.
            conn->release_stream(*uni);
        }
        // Holds the connection while the client is still reading; the client is the one that
        // closes it.
        co_await conn->sleep_until(quic::Clock::time_point::max());
    });

    // The lambda is called at once and the resulting task handed to run_task. Its closure is a
    // temporary that lasts until run_task returns, and the coroutine reaches its captures through
    // it.
    auto outcome = run_task(client_.io().get_executor(), [&]() -> Task<std::string> {
        const auto options = client_options(pki_.ca_file());
        auto conn = co_await quic::connect(server, "localhost", options);
        if (!conn) co_return "connect: " + conn.error().text;
        auto c = *conn;
        if (c->negotiated_alpn() != alpn) co_return "alpn " + c->negotiated_alpn();
        auto bidi = co_await c->open_bidi_stream();
        if (!bidi) co_return "open: " + bidi.error().text;
        std::string hello = "hello";
        if (!co_await c->write_all(*bidi, std::move(hello), false)) co_return "write";
        std::array<char, 11> reply{};
        if (auto read = co_await c->read_exact(*bidi, reply); !read) co_return "reply: " + read.error().text;
        if (std::string(reply.data(), reply.size()) != "hello back\n") co_return "reply text";
        for (int i = 0; i < streams; ++i) {
            auto uni = co_await c->accept_uni_stream();
            if (!uni) co_return "accept " + std::to_string(i) + ": " + uni.error().text;
            // In QUIC the two low bits of a stream number give its kind, and 3 means one-way and
            // opened by the server. Numbers of one kind therefore go up by four: 3, 7, 11 and so
            // on to 999 for the last of the 250.
            if (*uni != 3 + 4 * i) co_return "stream order at " + std::to_string(i);
            std::array<char, 4> prefix{};
            if (!co_await c->read_exact(*uni, prefix)) co_return "prefix " + std::to_string(i);
            std::string body(read_length(prefix), '\0');
            if (auto read = co_await c->read_exact(*uni, body); !read) {
                co_return "body " + std::to_string(i) + ": " + read.error().text;
            }
            if (body != body_of(i)) co_return "content " + std::to_string(i);
            // Without this the server would run out of streams after the first 10, and the count
            // checked after the loop would keep growing.
            c->release_stream(*uni);
        }
        // Done streams are forgotten: nothing piles up.
        if (c->open_stream_count() > 12) co_return "streams kept: " + std::to_string(c->open_stream_count());
        c->close();
        co_return "ok";
    }());
    // An empty outcome means the client coroutine never ended, which is how a stall from missing
    // credit shows up. A step that fails returns its own text instead.
    ASSERT_TRUE(outcome.has_value()) << "client did not finish";
    EXPECT_EQ(*outcome, "ok");
}

// Data the client never reads must not use up the connection window for good. The ignored stream
// alone carries twice the 4 MiB window, so the final message gets through only if the credit for
// unread bytes is returned.
TEST_F(QuicLayer, ReleasedAndIgnoredDataGivesItsCreditBack) {
    // 40 MiB on abandoned streams and 8 MiB on an ignored stream, through a 4 MiB connection window.
    constexpr int abandoned = 40;
    auto leaf = pki_.leaf("localhost", "DNS:localhost");
    auto server = listen(leaf, [](ConnectionPtr conn) -> Task<void> {
        if (!co_await conn->handshake()) co_return;
        auto bidi = co_await conn->accept_bidi_stream();
        if (!bidi) co_return;
        // The server waits for the client's one byte before it sends anything, so the flood starts
        // on a stream that both sides already use.
        std::array<char, 1> go{};
        if (!co_await conn->read_exact(*bidi, go)) co_return;
        // The client reads the six bytes of "reply\n" and ignores the 8 MiB after them. That is
        // 128 times the 64 KiB window of this stream, so ignoring has to return stream credit as
        // well as connection credit.
        std::string reply = "reply\n" + std::string(8 * 1024 * 1024, 'z');
        (void)co_await conn->write_all(*bidi, std::move(reply), false);
        for (int i = 0; i < abandoned; ++i) {
            auto uni = co_await conn->open_uni_stream();
            if (!uni) co_return;
            // The client stops reading early: a failed write here is expected.
            std::string message = framed(std::string(1024 * 1024, 'x'));
            (void)co_await conn->write_all(*uni, std::move(message), true);
            conn->release_stream(*uni);
        }
        // This small message comes after all the abandoned data. If any earlier step had stalled
        // for lack of credit, it would never be sent.
        auto last = co_await conn->open_uni_stream();
        if (!last) co_return;
        std::string message = framed("the end");
        (void)co_await conn->write_all(*last, std::move(message), true);
        co_await conn->sleep_until(quic::Clock::time_point::max());
    });

    auto outcome = run_task(client_.io().get_executor(), [&]() -> Task<std::string> {
        const auto options = client_options(pki_.ca_file());
        auto conn = co_await quic::connect(server, "localhost", options);
        if (!conn) co_return "connect: " + conn.error().text;
        auto c = *conn;
        auto bidi = co_await c->open_bidi_stream();
        std::string go = "g";
        if (!bidi || !co_await c->write_all(*bidi, std::move(go), false)) co_return "auth stream";
        std::array<char, 6> reply{};
        if (!co_await c->read_exact(*bidi, reply)) co_return "reply";
        // Called only after the reply has been read, since what follows on this stream is thrown
        // away.
        c->ignore_stream_input(*bidi);
        for (int i = 0; i < abandoned; ++i) {
            auto uni = co_await c->accept_uni_stream();
            if (!uni) co_return "accept: " + uni.error().text;
            std::array<char, 4> prefix{};
            if (!co_await c->read_exact(*uni, prefix)) co_return "prefix";
            // Only the four-byte prefix has been read. Whatever part of the 1 MiB body has arrived
            // by now has already used connection credit, and releasing the stream must give it
            // back.
            c->release_stream(*uni);
        }
        auto last = co_await c->accept_uni_stream();
        if (!last) co_return "last: " + last.error().text;
        std::array<char, 11> message{};
        if (auto read = co_await c->read_exact(*last, message); !read) co_return "last read: " + read.error().text;
        c->close();
        // Skips the four-byte length and returns the seven letters of "the end".
        co_return std::string(message.data() + 4, 7);
    }());
    ASSERT_TRUE(outcome.has_value()) << "client did not finish: credit was not returned";
    EXPECT_EQ(*outcome, "the end");
}

// Bytes that say where they stand in the stream, so a piece read to the wrong place shows.
std::string positional_bytes(std::size_t n) {
    std::string out(n, '\0');
    // The low byte of i * 7 alone repeats every 256 bytes, so the two shifts tell the blocks
    // apart. Index 0 gives 0, index 256 gives 1 through i >> 8, and index 65,536 gives 1 through i
    // >> 16, where the other two terms are 0 in the low byte.
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char>((i * 7) ^ (i >> 8) ^ (i >> 16));
    return out;
}

TEST_F(QuicLayer, ReadsOfEverySizeGetAStreamLargerThanItsWindowInOrder) {
    // Larger than the client's stream window: the stream only ends if every read gives its credit back.
    const std::string sent = positional_bytes(3'000'000);
    auto leaf = pki_.leaf("localhost", "DNS:localhost");
    auto server = listen(leaf, [&sent](ConnectionPtr conn) -> Task<void> {
        if (!co_await conn->handshake()) co_return;
        auto uni = co_await conn->open_uni_stream();
        if (!uni) co_return;
        (void)co_await conn->write_all(*uni, sent, true);
        co_await conn->sleep_until(quic::Clock::time_point::max());
    });

    auto outcome = run_task(client_.io().get_executor(), [&]() -> Task<std::string> {
        const auto options = client_options(pki_.ca_file());
        auto conn = co_await quic::connect(server, "localhost", options);
        if (!conn) co_return "connect: " + conn.error().text;
        auto c = *conn;
        auto uni = co_await c->accept_uni_stream();
        if (!uni) co_return "accept: " + uni.error().text;
        // Small and large reads in turn: some wait for packets still to come and take
        // part of one, the rest of it left for the next read.
        constexpr std::array<std::size_t, 6> sizes{1, 4, 1000, 65536, 100003, 333333};
        std::string received;
        for (std::size_t i = 0; received.size() < sent.size(); ++i) {
            // The cap keeps the last read from asking for more than was sent. One round of sizes
            // adds up to 499,877 bytes, so six rounds take 2,999,262. Of the 738 left, the reads
            // of 1 and 4 take five, and the read of 1000 is cut to 733.
            std::string piece(std::min(sizes[i % sizes.size()], sent.size() - received.size()), '\0');
            if (auto read = co_await c->read_exact(*uni, piece); !read) {
                co_return "read at " + std::to_string(received.size()) + ": " + read.error().text;
            }
            received += piece;
        }
        if (received != sent) co_return "the bytes differ";
        // Asks for one byte more than the stream holds. As the server finished the stream,
        // read_exact must fail with "stream finished early" and not wait for data that cannot
        // come.
        std::array<char, 1> past_end{};
        auto after = co_await c->read_exact(*uni, past_end);
        c->close();
        co_return after ? "read past the end" : after.error().text;
    }());
    ASSERT_TRUE(outcome.has_value()) << "client did not finish: credit was not returned";
    EXPECT_EQ(*outcome, "stream finished early");
}

// One certificate and one client expectation. The connection always goes to the same kind of
// loopback listener; what varies is the certificate's names, key and signer, the name the client
// checks, and the server's protocol.
struct TlsCase {
    std::string label;
    std::string san;
    std::string key_args;
    std::string issuer;  // "ca" (trusted) or "rogue-ca"
    std::string host;    // the name the client checks
    std::string server_alpn;
    std::string expected;  // "ok" or a piece of the error text
};

// QuicLayer is already a test class, so the parameter comes from WithParamInterface. TestWithParam
// would bring in a second copy of the Test base.
class QuicTls : public QuicLayer, public ::testing::WithParamInterface<TlsCase> {};

TEST_P(QuicTls, VerifiesTheServerAsConfigured) {
    const TlsCase& c = GetParam();
    auto leaf = pki_.leaf("leaf", c.san, c.key_args, c.issuer);
    auto server = listen(leaf, serve_nothing, c.server_alpn);
    auto outcome = run_task(client_.io().get_executor(), [&]() -> Task<std::string> {
        const auto options = client_options(pki_.ca_file());
        auto conn = co_await quic::connect(server, c.host, options);
        if (!conn) co_return conn.error().text;
        (*conn)->close();
        co_return "ok";
    }());
    ASSERT_TRUE(outcome.has_value());
    // Success is compared exactly, while a failure only needs to contain the expected piece, as
    // the full error text may say more.
    if (c.expected == "ok") {
        EXPECT_EQ(*outcome, "ok");
    } else {
        EXPECT_THAT(*outcome, HasSubstr(c.expected));
    }
}

// The key for cases that test something other than the key type.
const std::string p256 = TestPki::ec_p256;

INSTANTIATE_TEST_SUITE_P(
    Cases, QuicTls,
    ::testing::Values(
        TlsCase{"DnsName", "DNS:localhost", p256, "ca", "localhost", alpn, "ok"},
        TlsCase{"IpLiteralMatchesIpEntry", "IP:127.0.0.1", p256, "ca", "127.0.0.1", alpn, "ok"},
        TlsCase{"IpLiteralIgnoresDnsEntry", "DNS:127.0.0.1,DNS:localhost", p256, "ca", "127.0.0.1", alpn,
                "certificate verification failed"},
        TlsCase{"OtherName", "DNS:other.example", p256, "ca", "localhost", alpn, "certificate verification failed"},
        TlsCase{"UntrustedIssuer", "DNS:localhost", p256, "rogue-ca", "localhost", alpn, "certificate verification failed"},
        TlsCase{"ServerWithAnotherProtocol", "DNS:localhost", p256, "ca", "localhost", "another-protocol",
                "closed by peer: TLS alert"},
        TlsCase{"Rsa", "DNS:localhost", "-algorithm RSA -pkeyopt rsa_keygen_bits:2048", "ca", "localhost", alpn, "ok"},
        TlsCase{"EcdsaP384", "DNS:localhost", "-algorithm EC -pkeyopt ec_paramgen_curve:P-384", "ca", "localhost", alpn,
                "ok"},
        TlsCase{"EcdsaP521", "DNS:localhost", "-algorithm EC -pkeyopt ec_paramgen_curve:P-521", "ca", "localhost", alpn,
                "ok"},
        TlsCase{"Ed25519", "DNS:localhost", "-algorithm ED25519", "ca", "localhost", alpn, "ok"},
        TlsCase{"Ed448", "DNS:localhost", "-algorithm ED448", "ca", "localhost", alpn, "ok"}),
    [](const auto& case_info) { return case_info.param.label; });

// TLS allows only host names in the server name extension, not IP addresses. The certificate
// carries both entries, so both connections verify and the name sent is the only difference.
TEST_F(QuicLayer, SendsTheServerNameForAHostNameOnly) {
    auto leaf = pki_.leaf("both", "DNS:localhost,IP:127.0.0.1");
    // The server answers one byte with the name the client asked for ("-" for none).
    auto server = listen(leaf, [](ConnectionPtr conn) -> Task<void> {
        if (!co_await conn->handshake()) co_return;
        auto bidi = co_await conn->accept_bidi_stream();
        if (!bidi) co_return;
        std::array<char, 1> ask{};
        if (!co_await conn->read_exact(*bidi, ask)) co_return;
        std::string name = conn->requested_server_name();
        // The "-" makes "no name was sent" a visible answer, distinct from an answer that never
        // came.
        std::string answer = (name.empty() ? std::string("-") : name) + "\n";
        (void)co_await conn->write_all(*bidi, std::move(answer), true);
        co_await conn->sleep_until(quic::Clock::time_point::max());
    });
    // Both hosts use the same listener and address, one after the other, so only the host passed
    // to connect changes.
    for (const auto& host_case : {std::pair<std::string, std::string>{"localhost", "localhost\n"},
                                  std::pair<std::string, std::string>{"127.0.0.1", "-\n"}}) {
        // Named copies: clang 14 cannot capture a structured binding in the lambda below.
        const std::string& host = host_case.first;
        const std::string& expected = host_case.second;
        auto outcome = run_task(client_.io().get_executor(), [&]() -> Task<std::string> {
            const auto options = client_options(pki_.ca_file());
            auto conn = co_await quic::connect(server, host, options);
            if (!conn) co_return conn.error().text;
            auto c = *conn;
            auto bidi = co_await c->open_bidi_stream();
            std::string ask = "?";
            if (!bidi || !co_await c->write_all(*bidi, std::move(ask), false)) co_return "no stream";
            std::string answer;
            char buffer[64];
            // The answer's length is not known in advance ("localhost\n" is 10 bytes, "-\n" is 2),
            // so the client reads until read_some returns 0, the end of the stream the server
            // finished.
            for (;;) {
                auto n = co_await c->read_some(*bidi, buffer);
                if (!n) co_return n.error().text;
                if (*n == 0) break;
                answer.append(buffer, *n);
            }
            c->close();
            co_return answer;
        }());
        ASSERT_TRUE(outcome.has_value());
        EXPECT_EQ(*outcome, expected) << host;
    }
}

// The server runs `ending` right after the handshake, and `expected` is the whole error text the
// client must see. server_idle is set on the server only.
struct EndCase {
    std::string label;
    std::function<Task<void>(ConnectionPtr)> ending;
    std::chrono::milliseconds server_idle;
    std::string expected;
};

class QuicEnd : public QuicLayer, public ::testing::WithParamInterface<EndCase> {};

// The client opens no stream and just waits in accept_uni_stream, so nothing but the end of the
// connection can wake it. The pending call must then return the reason for the end, not hang.
TEST_P(QuicEnd, AWaitingAcceptLearnsWhyTheConnectionEnded) {
    const EndCase& c = GetParam();
    auto leaf = pki_.leaf("localhost", "DNS:localhost");
    auto limits = server_limits();
    // QUIC applies the smaller of the two ends' idle timeouts, so a short value on the server is
    // enough to shorten it for the connection.
    limits.idle_timeout = c.server_idle;
    auto ending = c.ending;
    auto server = listen(
        leaf,
        [ending](ConnectionPtr conn) -> Task<void> {
            if (!co_await conn->handshake()) co_return;
            co_await ending(conn);
        },
        alpn, limits);
    auto outcome = run_task(client_.io().get_executor(), [&]() -> Task<std::string> {
        const auto options = client_options(pki_.ca_file());
        auto conn = co_await quic::connect(server, "localhost", options);
        if (!conn) co_return "connect: " + conn.error().text;
        auto uni = co_await (*conn)->accept_uni_stream();
        if (uni) co_return "a stream arrived";
        co_return uni.error().text;
    }());
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(*outcome, c.expected);
}

// "PeerCloses" has a 30-second idle timeout so that the close, not the timer, ends the connection;
// both the code 7 and the reason "bye" must reach the client. "IdleTimeout" does the opposite: the
// server goes silent and 300 ms pass.
INSTANTIATE_TEST_SUITE_P(Cases, QuicEnd,
                         ::testing::Values(EndCase{"PeerCloses",
                                                   [](ConnectionPtr conn) -> Task<void> {
                                                       conn->close(7, "bye");
                                                       co_return;
                                                   },
                                                   std::chrono::seconds(30), "closed by peer: application error 7 (bye)"},
                                           EndCase{"IdleTimeout",
                                                   [](ConnectionPtr conn) -> Task<void> {
                                                       co_await conn->sleep_until(quic::Clock::time_point::max());
                                                   },
                                                   std::chrono::milliseconds(300), "timed out"}),
                         [](const auto& case_info) { return case_info.param.label; });

TEST_F(QuicLayer, TrafficHoldsTheConnectionPastTheIdleTimeoutAndSilenceThenEndsIt) {
    // Every packet moves the idle deadline later; the timer, set once, must wait on for it.
    constexpr int messages = 6;
    auto leaf = pki_.leaf("localhost", "DNS:localhost");
    auto limits = server_limits();
    // Longer than the 300 ms between two messages but shorter than the 1.8 s that all six take, so
    // the connection survives only if the deadline moves with the traffic.
    limits.idle_timeout = std::chrono::seconds(1);
    auto server = listen(
        leaf,
        [](ConnectionPtr conn) -> Task<void> {
            if (!co_await conn->handshake()) co_return;
            for (int i = 0; i < messages; ++i) {
                if (!co_await conn->sleep_until(quic::Clock::now() + std::chrono::milliseconds(300))) co_return;
                auto uni = co_await conn->open_uni_stream();
                if (!uni) co_return;
                (void)co_await conn->write_all(*uni, framed("tick"), true);
                conn->release_stream(*uni);
            }
            co_await conn->sleep_until(quic::Clock::time_point::max());
        },
        alpn, limits);
    auto outcome = run_task(client_.io().get_executor(), [&]() -> Task<std::string> {
        const auto options = client_options(pki_.ca_file());
        auto conn = co_await quic::connect(server, "localhost", options);
        if (!conn) co_return "connect: " + conn.error().text;
        auto c = *conn;
        const auto start = quic::Clock::now();
        for (int i = 0; i < messages; ++i) {
            auto uni = co_await c->accept_uni_stream();
            if (!uni) co_return "message " + std::to_string(i) + ": " + uni.error().text;
            // Four bytes of length and the four of "tick".
            std::array<char, 8> message{};
            if (!co_await c->read_exact(*uni, message)) co_return "read " + std::to_string(i);
            c->release_stream(*uni);
        }
        // 1.8 s of traffic, longer than the idle timeout: only the packets kept it up.
        if (quic::Clock::now() - start < std::chrono::seconds(1)) co_return "traffic too short to tell";
        // No message follows the sixth, so this accept must fail once the idle timeout has passed
        // in silence.
        auto after = co_await c->accept_uni_stream();
        co_return after ? "a stream arrived" : after.error().text;
    }());
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(*outcome, "timed out");
}

// ---- datagrams in batches -------------------------------------------------

struct RunCase {
    // `runs` holds how many datagrams go into each run, not their bytes, so its values add up to
    // the number of sizes.
    std::string label;
    std::vector<std::size_t> sizes;
    bool segmentation;
    std::vector<std::size_t> runs;
};

class SegmentRuns : public ::testing::TestWithParam<RunCase> {};

// A run is a stretch of equal sizes that one shorter datagram may close. For 1200, 700, 1200, 1200
// the 700 joins the first run and ends it, giving 2 and 2. For 700, 1200, 1200 the second is
// longer than the first, so it cannot join, giving 1 and 2.
TEST_P(SegmentRuns, GroupEqualDatagramsEndedByAShorterOne) {
    const RunCase& c = GetParam();
    EXPECT_EQ(quic::segment_runs(c.sizes, c.segmentation), c.runs);
}

// Takes the size first and the count second, the reverse of the vector constructor it calls.
std::vector<std::size_t> repeated(std::size_t size, std::size_t n) { return std::vector<std::size_t>(n, size); }

std::vector<std::size_t> with(std::vector<std::size_t> sizes, std::initializer_list<std::size_t> more) {
    sizes.insert(sizes.end(), more);
    return sizes;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SegmentRuns,
    ::testing::Values(RunCase{"Nothing", {}, true, {}}, RunCase{"One", {1200}, true, {1}},
                      RunCase{"EqualOnes", repeated(1200, 5), true, {5}},
                      RunCase{"AShorterLastJoins", {1200, 1200, 700}, true, {3}},
                      RunCase{"AShorterOneEndsTheRun", {1200, 700, 1200, 1200}, true, {2, 2}},
                      RunCase{"ALongerOneStartsANewRun", {700, 1200, 1200}, true, {1, 2}},
                      RunCase{"AtMost64Segments", repeated(100, 130), true, {64, 64, 2}},
                      // 43 of 1500 bytes fit 65,000; the 44th starts the next run.
                      RunCase{"AtMostOneIpPacketOfBytes", repeated(1500, 50), true, {43, 7}},
                      RunCase{"WithoutSegmentationOneEach", with(repeated(1200, 3), {700}), false, {1, 1, 1, 1}}),
    [](const auto& case_info) { return case_info.param.label; });

// `length` is the number of bytes one read returned and `segment` the size the kernel reports for
// each datagram in it, with 0 when nothing was joined.
struct SplitCase {
    std::string label;
    std::size_t length;
    std::size_t segment;
    std::vector<std::size_t> sizes;
};

class SplitRun : public ::testing::TestWithParam<SplitCase> {};

// Comparing addresses shows that the parts are views into the slot, with no gap or overlap. With
// 3000 bytes and segments of 1200, they start at 0, 1200 and 2400, and the last has 600 bytes.
TEST_P(SplitRun, CutsACoalescedRunIntoItsDatagrams) {
    const SplitCase& c = GetParam();
    std::vector<uint8_t> slot(c.length);
    for (std::size_t i = 0; i < slot.size(); ++i) slot[i] = static_cast<uint8_t>(i);
    std::vector<std::size_t> sizes;
    std::size_t at = 0;
    for (auto part : quic::split_run(slot, c.segment)) {
        EXPECT_EQ(part.data(), slot.data() + at) << "datagrams in order, back to back";
        at += part.size();
        sizes.push_back(part.size());
    }
    EXPECT_EQ(sizes, c.sizes);
}

INSTANTIATE_TEST_SUITE_P(Cases, SplitRun,
                         ::testing::Values(SplitCase{"NotCoalesced", 1300, 0, {1300}},
                                           SplitCase{"OneSegmentOnly", 1300, 1300, {1300}},
                                           SplitCase{"EqualSegments", 3600, 1200, {1200, 1200, 1200}},
                                           SplitCase{"AShorterLast", 3000, 1200, {1200, 1200, 600}},
                                           SplitCase{"SegmentLargerThanTheRead", 500, 1200, {500}}),
                         [](const auto& case_info) { return case_info.param.label; });

struct PathCase {
    std::string label;
    bool segmentation;  // the sender asks the kernel to segment runs
    bool coalesced;     // the receiver lets the kernel hand over runs whole
    bool connected;     // both sockets connected to each other, as the client's is to its server
};

class DatagramPath : public ::testing::TestWithParam<PathCase> {};

// Datagrams of a burst as a QUIC sender makes them: full ones, a short one, full ones
// again, then more than one read takes, each with its index in its first bytes.
std::vector<std::size_t> burst_sizes() {
    std::vector<std::size_t> sizes = with(repeated(1452, 20), {90});
    sizes = with(sizes, {1452, 1452, 1452, 1452, 300, 1452});
    // The sizes rise from 200 to 259, so they cannot share runs with each other. The 200 closes
    // the run opened by the last 1452, and each of the other 59 is longer than the one before and
    // starts anew. The burst has 87 datagrams, so an index fits in one byte.
    for (int i = 0; i < 60; ++i) sizes.push_back(200 + static_cast<std::size_t>(i));
    return sizes;
}

// Sends the whole burst before reading any of it, then compares every datagram with what was sent.
// The io context is never run: the sockets are used directly, and poll does the waiting.
TEST_P(DatagramPath, ABurstArrivesWholeAndInOrder) {
    const PathCase& c = GetParam();
    asio::io_context io(1);
    udp::socket sending(io, udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    udp::socket receiving(io, udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    // All 87 datagrams, 50,460 bytes, wait in the receiving socket before the first read, so its
    // buffer must hold them.
    quic::enlarge_buffers(receiving);
    quic::SendPath path = quic::send_path_of(sending);
    if (c.segmentation && !path.segmentation) GTEST_SKIP() << "this kernel cannot segment UDP sends";
    // Also turns segmentation off where the kernel offers it, so the cases without it really send
    // one by one.
    path.segmentation = c.segmentation;
    if (c.coalesced) quic::receive_coalesced(receiving);
    if (c.connected) {
        // A connected UDP socket takes datagrams only from its peer. Both sockets are already
        // bound, so each has an address for the other to connect to.
        sending.connect(receiving.local_endpoint());
        receiving.connect(sending.local_endpoint());
    }

    const std::vector<std::size_t> sizes = burst_sizes();
    std::vector<uint8_t> bytes;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        // The fill differs between neighbours and the first byte is the index, so a lost boundary
        // or a changed order shows in the comparison.
        std::vector<uint8_t> datagram(sizes[i], static_cast<uint8_t>(i * 7));
        datagram[0] = static_cast<uint8_t>(i);
        bytes.insert(bytes.end(), datagram.begin(), datagram.end());
    }
    // The result counts datagrams, not runs or bytes, whichever path was taken.
    EXPECT_EQ(quic::send_datagrams(sending, receiving.local_endpoint(), bytes, sizes, path), sizes.size());

    quic::ReceivedDatagrams batch(8);
    std::vector<std::vector<uint8_t>> received;
    // UDP may drop datagrams even on loopback, so the loop needs a deadline. Each poll waits at
    // most 100 ms, which lets the deadline be checked again when nothing arrives.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (received.size() < sizes.size() && std::chrono::steady_clock::now() < give_up) {
        pollfd readable{receiving.native_handle(), POLLIN, 0};
        if (::poll(&readable, 1, 100) <= 0) continue;
        quic::receive_batch(receiving, batch);
        for (const auto& d : batch.datagrams) {
            EXPECT_EQ(quic::sender(batch, d.slot), sending.local_endpoint());
            // Copies the bytes out, because the same batch is filled again by the next
            // receive_batch.
            received.emplace_back(d.bytes.begin(), d.bytes.end());
        }
    }
    // Must be an ASSERT: the loop below indexes `received` by the position in `sizes` and would
    // run past its end if datagrams were missing.
    ASSERT_EQ(received.size(), sizes.size());
    std::size_t offset = 0;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        const std::vector<uint8_t> sent(bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                                        bytes.begin() + static_cast<std::ptrdiff_t>(offset + sizes[i]));
        EXPECT_EQ(received[i], sent) << "datagram " << i;
        offset += sizes[i];
    }
}

// All eight combinations of the three flags, so each way of sending meets each way of receiving,
// connected or not.
INSTANTIATE_TEST_SUITE_P(
    Paths, DatagramPath,
    ::testing::Values(PathCase{"OneByOne", false, false, false}, PathCase{"Segmented", true, false, false},
                      PathCase{"Coalesced", false, true, false}, PathCase{"SegmentedAndCoalesced", true, true, false},
                      PathCase{"ConnectedOneByOne", false, false, true}, PathCase{"ConnectedSegmented", true, false, true},
                      PathCase{"ConnectedCoalesced", false, true, true},
                      PathCase{"ConnectedSegmentedAndCoalesced", true, true, true}),
    [](const auto& case_info) { return case_info.param.label; });

// No listener is started. The address itself must be refused, and the exact text shows that
// connect failed for that reason and not by timing out.
TEST_F(QuicLayer, AnIpv4EndpointRefusesAnIpv6Server) {
    auto outcome = run_task(client_.io().get_executor(), [&]() -> Task<std::string> {
        const auto options = client_options(pki_.ca_file());
        auto conn = co_await quic::connect(udp::endpoint(asio::ip::make_address("::1"), 4433), "::1", options);
        co_return conn ? std::string("connected") : conn.error().text;
    }());
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(*outcome, "invalid remote address: [::1]:4433");
}

}  // namespace
}  // namespace vornel
