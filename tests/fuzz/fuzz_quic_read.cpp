// The bytes a QUIC server sends, read as the client reads them: the auth reply
// line and one length-prefixed feed message, each from a stream whose bytes
// arrive in pieces the fuzzer cuts, and that ends, is reset or is left hanging
// where the fuzzer says. Every result is checked against the rules worked out
// here from the whole stream at once, so a wrong line or message is a finding,
// not only a crash.
//
// Input: one byte that decides how many pieces arrive between two looks of the
// reader, then steps, each one byte and what follows it:
//   0x00-0x7F            n = the byte: n bytes follow and arrive as one piece
//   0x80-0xBF            n = the low 6 bits: n bytes follow, the last piece: the stream ends with it
//   0xC0-0xC7 v c        a piece of (c + 1) << (the low 3 bits) bytes of value v (32 KiB at most)
//   0xC8-0xFF            the peer resets the stream with code 0 to 55
// Without an end or a reset the connection is gone once the steps run out. A
// stream holds at most a message of the largest length and a few bytes more.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "feed/quic/receive_buffer.hpp"
#include "feed/quic/stream_reading.hpp"

namespace {

namespace asio = boost::asio;
using vornel::Status;

void check(bool ok) {
    if (!ok) std::abort();
}

constexpr std::size_t kMaxStream = 4 + vornel::kQuicMaxMessage + 64;

struct Script {
    unsigned seed = 0;
    std::string whole;                // every byte of every piece, in order
    std::vector<std::size_t> bounds;  // where each piece ends in `whole`
    bool fin = false;
    std::optional<std::uint64_t> reset;
};

// Reads the steps; with `out` null, only adds up the length of the stream.
std::size_t parse_steps(std::span<const std::uint8_t> in, Script* out) {
    std::size_t length = 0;
    auto piece = [&](std::size_t n, const char* bytes, char value) {
        n = std::min(n, kMaxStream - length);
        if (out != nullptr) {
            if (bytes != nullptr) out->whole.append(bytes, n);
            else out->whole.append(n, value);
            out->bounds.push_back(out->whole.size());
        }
        length += n;
    };
    auto literal = [&](std::size_t& i, std::size_t n) {
        n = std::min(n, in.size() - i);
        piece(n, reinterpret_cast<const char*>(in.data() + i), 0);
        i += n;
    };
    for (std::size_t i = 1; i < in.size();) {
        const std::uint8_t op = in[i++];
        if (op < 0x80) {
            literal(i, op);
        } else if (op < 0xC0) {
            literal(i, op & 0x3F);
            if (out != nullptr) out->fin = true;
            break;
        } else if (op < 0xC8) {
            const char value = i < in.size() ? static_cast<char>(in[i++]) : 'x';
            const std::size_t count = i < in.size() ? in[i++] : 0;
            piece((count + 1) << (op & 7), nullptr, value);
        } else {
            if (out != nullptr) out->reset = op - 0xC8;
            break;
        }
    }
    return length;
}

Script parse(std::span<const std::uint8_t> in) {
    Script s;
    if (in.empty()) return s;
    s.seed = in[0];
    s.whole.reserve(parse_steps(in, nullptr));
    parse_steps(in, &s);
    return s;
}

// One stream of the script as the connection would hold it: pieces arrive
// into the same buffer the connection keeps, some at a time, each time the
// reader finds too little there.
struct ScriptedStream {
    const Script& script;
    unsigned rng;
    std::size_t next = 0;  // the next piece to arrive
    bool ended = false;    // the end or the reset has arrived
    vornel::quic::ReceiveBuffer rx;
    std::size_t taken = 0;  // bytes the reader took out

    explicit ScriptedStream(const Script& s) : script(s), rng(s.seed) {}

    bool exhausted() const { return next == script.bounds.size() && ended; }

    // As the connection does it: a read waiting with nothing buffered ahead of it
    // takes what it has room for, the rest goes into the buffer.
    void arrive(vornel::quic::ExactRead& waiting) {
        rng = rng * 1103515245u + 12345u;
        for (unsigned k = 1 + (rng >> 16) % 4; k > 0 && !exhausted(); --k) {
            if (next < script.bounds.size()) {
                const std::size_t from = next == 0 ? 0 : script.bounds[next - 1];
                std::string_view bytes = std::string_view(script.whole).substr(from, script.bounds[next] - from);
                if (vornel::quic::unread(rx) == 0) {
                    const std::size_t direct = vornel::quic::fill(waiting, bytes);
                    taken += direct;
                    bytes.remove_prefix(direct);
                }
                vornel::quic::deliver(rx, bytes);
                ++next;
            } else {
                ended = true;
                rx.fin = script.fin;
                rx.reset = script.reset;
            }
        }
    }

    // The connection's exact read, with the waiting replaced by the next arrivals.
    asio::awaitable<Status> read_exact(std::span<char> out) {
        vornel::quic::ExactRead read{out};
        for (;;) {
            taken += vornel::quic::fill(read, rx);
            if (auto done = vornel::quic::outcome(read, rx)) co_return std::move(*done);
            if (exhausted()) co_return vornel::fail("connection closed");
            arrive(read);
        }
    }

    vornel::QuicReadExact reader() {
        return [this](std::span<char> out) { return read_exact(out); };
    }
};

// The rules below run over whole messages: their branches are no news to the fuzzer.
#if defined(__clang__)
#define NOT_COVERED __attribute__((no_sanitize("coverage")))
#else
#define NOT_COVERED
#endif

// UTF-8 as RFC 3629 has it, written out here rather than taken from the code under test.
NOT_COVERED bool valid_utf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        std::size_t n;
        std::uint32_t cp;
        if (b < 0x80) {
            ++i;
            continue;
        }
        if (b >= 0xC2 && b <= 0xDF) {
            n = 1;
            cp = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            n = 2;
            cp = b & 0x0F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            n = 3;
            cp = b & 0x07;
        } else return false;
        if (i + n >= text.size()) return false;  // cut short
        for (std::size_t k = 1; k <= n; ++k) {
            const auto c = static_cast<unsigned char>(text[i + k]);
            if ((c & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (c & 0x3F);
        }
        if ((n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000)) return false;  // overlong
        if (cp >= 0xD800 && cp <= 0xDFFF) return false;                        // surrogate
        if (cp > 0x10FFFF) return false;
        i += n + 1;
    }
    return true;
}

NOT_COVERED bool holds_ok_marker(std::string_view line) {
    for (std::size_t i = 0; i + 4 <= line.size(); ++i)
        if (line[i] == '"' && line[i + 1] == 'o' && line[i + 2] == 'k' && line[i + 3] == '"') return true;
    return false;
}

// What a read that runs out of bytes fails with, by how the stream ended.
std::string end_text(const Script& s) {
    if (s.reset) return "stream reset by peer: error " + std::to_string(*s.reset);
    if (s.fin) return "stream finished early";
    return "connection closed";
}

template <class T>
asio::awaitable<void> store(asio::awaitable<T> task, std::optional<T>* out) {
    out->emplace(co_await std::move(task));
}

template <class T>
T run(asio::io_context& io, asio::awaitable<T> task) {
    std::optional<T> out;
    asio::co_spawn(io, store(std::move(task), &out), [](std::exception_ptr e) {
        if (e) std::rethrow_exception(e);
    });
    io.restart();
    io.run();
    check(out.has_value());  // the script never leaves a read waiting
    return std::move(*out);
}

void check_reply_line(asio::io_context& io, const Script& script) {
    ScriptedStream stream(script);
    const auto line = run(io, vornel::quic_read_line(stream.reader()));
    const std::string_view all = script.whole;
    const std::size_t feed = all.substr(0, vornel::kQuicMaxReplyLine + 1).find('\n');

    if (feed != std::string_view::npos) {
        // The line is everything before the first line feed; nothing after it is read.
        check(stream.taken == feed + 1);
        const std::string_view expected = all.substr(0, feed);
        if (!valid_utf8(expected)) {
            check(!line && line.error().text == "invalid UTF-8 in the auth reply");
            return;
        }
        check(line && *line == expected);
        check(line->size() <= vornel::kQuicMaxReplyLine && line->find('\n') == std::string::npos);
        const Status accepted = vornel::check_quic_auth_reply(*line);
        check(accepted.ok() == holds_ok_marker(*line));
        if (!accepted) check(accepted.error().text == "QUIC auth failed: " + *line);
    } else if (all.size() > vornel::kQuicMaxReplyLine) {
        // 4097 bytes without a line feed: given up at the 4097th.
        check(!line && line.error().text == "Response too large");
        check(stream.taken == vornel::kQuicMaxReplyLine + 1);
    } else {
        check(!line && line.error().text == "read_line failed: " + end_text(script));
        check(stream.taken == all.size());
    }
}

void check_feed_message(asio::io_context& io, const Script& script) {
    ScriptedStream stream(script);
    const auto message = run(io, vornel::read_quic_feed_message(stream.reader()));
    const std::string_view all = script.whole;

    std::optional<std::string_view> expected;
    std::size_t expected_taken = all.size();
    if (all.size() >= 4) {
        const auto byte = [&](std::size_t i) { return std::uint64_t{static_cast<unsigned char>(all[i])}; };
        const std::uint64_t length = byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
        if (length > 2'000'000) {
            expected_taken = 4;  // skipped unread
        } else if (all.size() - 4 >= length) {
            expected_taken = 4 + length;
            if (valid_utf8(all.substr(4, length))) expected = all.substr(4, length);
        }
    }
    check(stream.taken == expected_taken);
    check(message.has_value() == expected.has_value());
    if (message) {
        check(message->text() == *expected);
        check(message->size <= vornel::kQuicMaxMessage);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static asio::io_context io;
    const Script script = parse(std::span(data, size));
    check_reply_line(io, script);
    check_feed_message(io, script);
    return 0;
}
