#include "sim_options.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

namespace vornel::sim {
namespace {

// Reads the whole text as a T from low to high, both included. T is also the type that from_chars
// fills, so 70000 for a 16-bit port fails through ec and gets the same message as any other bad
// value. A minus sign isn't accepted for an unsigned type.
template <class T>
Result<T> parse_unsigned(std::string_view option, std::string_view text, T low, T high) {
    T value{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc{} || end != text.data() + text.size() || value < low || value > high)
        return fail("invalid value '" + std::string{text} + "' for " + std::string{option} + ": expected a number from " +
                    std::to_string(low) + " to " + std::to_string(high));
    return value;
}

bool is_ip_address(std::string_view text) {
    // inet_pton needs a terminated string, which a string_view does not promise.
    const std::string address{text};
    // Sized for IPv6, the larger of the two results.
    unsigned char bytes[sizeof(in6_addr)];
    return inet_pton(AF_INET, address.c_str(), bytes) == 1 || inet_pton(AF_INET6, address.c_str(), bytes) == 1;
}

// A decimal number from `low` to `high`; `expected` says what in the failure.
Result<double> parse_decimal(std::string_view option, std::string_view text, double low, double high,
                             std::string_view expected) {
    double value = 0.0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars also reads "inf" and "nan". A NaN would pass both range comparisons, as each is
    // false for it, so isfinite has to catch it.
    if (text.empty() || ec != std::errc{} || end != text.data() + text.size() || !std::isfinite(value) || value < low ||
        value > high)
        return fail("invalid value '" + std::string{text} + "' for " + std::string{option} + ": expected " +
                    std::string{expected});
    return value;
}

constexpr std::array<std::string_view, 17> kKnown{
    "--host",       "--port",    "--path",     "--symbols", "--seed", "--rate", "--batch",     "--afterhours-every",
    "--ping-every", "--api-key", "--scenario", "--record",  "--cert", "--key",  "--quic-port", "--chaos",
    "--chaos-every"};

}  // namespace

// The defaults and limits in this text are plain literals, so a change to them in the parser or in
// SimOptions must be repeated here.
std::string sim_usage() {
    return "scanner-sim: the simulated Quillmark scanner service\n"
           "\n"
           "Usage: scanner-sim [OPTIONS]\n"
           "\n"
           "Options:\n"
           "  --host <ADDR>       listen address [default: 127.0.0.1]\n"
           "  --port <PORT>       WebSocket port; 0 picks a free one [default: 8080]\n"
           "  --path <PATH>       WebSocket path [default: /api/ws/scanner]\n"
           "  --symbols <N>       symbols in the market, 1 to 1000000 [default: 5000]\n"
           "  --seed <N>          seed of the market [default: 1]\n"
           "  --rate <R>          update batches per second; 0 sends as fast as the client reads [default: 10]\n"
           "  --batch <N>         rows per update batch [default: 2% of the symbols]\n"
           "  --afterhours-every <N>  batches between after-hours lists; 0 never [default: 300]\n"
           "  --ping-every <N>    batches between pings; 0 never [default: 50]\n"
           "  --api-key <KEY>     refuse (401) requests whose api_key query parameter is not KEY\n"
           "  --scenario <FILE>   play the script in FILE per connection instead of the market\n"
           "  --record <FILE>     write each connection and event as a JSON line to FILE\n"
           "  --cert <FILE>       certificate chain (PEM): serve wss instead of ws\n"
           "  --key <FILE>        private key (PEM) of --cert\n"
           "  --quic-port <PORT>  also serve QUIC on this UDP port (needs --cert and --key)\n"
           "  --chaos <SEED>      interleave the market with faults drawn from SEED (see the manual)\n"
           "  --chaos-every <SECONDS>  seconds between faults, on average [default: 5]\n"
           "  -h, --help          print this help\n"
           "\n"
           "The first lines on standard output name the endpoints, e.g. \"listening ws 127.0.0.1:8080\".\n";
}

Result<SimOptions> parse_sim_options(const std::vector<std::string_view>& args) {
    SimOptions options;
    std::vector<std::string> seen;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string_view arg = args[i];
        if (arg == "-h" || arg == "--help") {
            options.help = true;
            continue;
        }
        if (!arg.starts_with("--")) return fail("unexpected argument '" + std::string{arg} + "'");
        std::string_view name = arg.substr(0, arg.find('='));
        if (std::find(kKnown.begin(), kKnown.end(), name) == kKnown.end())
            return fail("unexpected argument '" + std::string{arg} + "'");
        std::string_view value;
        if (const auto eq = arg.find('='); eq != std::string_view::npos) {
            value = arg.substr(eq + 1);
        } else {
            if (i + 1 >= args.size()) return fail("a value is required for '" + std::string{name} + "'");
            value = args[++i];
        }
        for (const auto& s : seen)
            if (s == name) return fail("'" + std::string{name} + "' given more than once");
        seen.emplace_back(name);

        if (name == "--host") {
            if (!is_ip_address(value))
                return fail("invalid value '" + std::string{value} + "' for --host: expected an IPv4 or IPv6 address");
            options.host = std::string{value};
        } else if (name == "--port") {
            auto port = parse_unsigned<std::uint16_t>(name, value, 0, 65535);
            if (!port) return port.error();
            options.port = *port;
        } else if (name == "--path") {
            if (!value.starts_with('/'))
                return fail("invalid value '" + std::string{value} + "' for --path: must start with /");
            options.path = std::string{value};
        } else if (name == "--symbols") {
            auto n = parse_unsigned<std::size_t>(name, value, 1, kMaxMarketSymbols);
            if (!n) return n.error();
            options.market.symbols = *n;
        } else if (name == "--seed") {
            auto seed = parse_unsigned<std::uint64_t>(name, value, 0, UINT64_MAX);
            if (!seed) return seed.error();
            options.market.seed = *seed;
        } else if (name == "--rate") {
            auto rate = parse_decimal(name, value, 0.0, 100'000.0, "ticks per second from 0 to 100000");
            if (!rate) return rate.error();
            options.plan.rate = *rate;
        } else if (name == "--batch") {
            auto n = parse_unsigned<std::size_t>(name, value, 1, kMaxMarketSymbols);
            if (!n) return n.error();
            options.market.batch_rows = *n;
        } else if (name == "--afterhours-every") {
            auto n = parse_unsigned<std::uint64_t>(name, value, 0, UINT64_MAX);
            if (!n) return n.error();
            options.plan.afterhours_every = *n;
        } else if (name == "--ping-every") {
            auto n = parse_unsigned<std::uint64_t>(name, value, 0, UINT64_MAX);
            if (!n) return n.error();
            options.plan.ping_every = *n;
        } else if (name == "--api-key") {
            options.api_key = std::string{value};
        } else if (name == "--scenario") {
            options.scenario_path = std::string{value};
        } else if (name == "--record") {
            options.record_path = std::string{value};
        } else if (name == "--cert") {
            options.cert_path = std::string{value};
        } else if (name == "--key") {
            options.key_path = std::string{value};
        } else if (name == "--chaos") {
            auto seed = parse_unsigned<std::uint64_t>(name, value, 0, UINT64_MAX);
            if (!seed) return seed.error();
            options.chaos_seed = *seed;
        } else if (name == "--chaos-every") {
            auto every = parse_decimal(name, value, 0.1, 3600.0, "seconds from 0.1 to 3600");
            if (!every) return every.error();
            options.chaos_every = *every;
        } else if (name == "--quic-port") {
            auto port = parse_unsigned<std::uint16_t>(name, value, 0, 65535);
            if (!port) return port.error();
            options.quic_port = *port;
        } else {
            return fail("unexpected argument '" + std::string{arg} + "'");
        }
    }
    if (options.cert_path.empty() != options.key_path.empty()) return fail("--cert and --key go together");
    if (options.quic_port && options.cert_path.empty()) return fail("--quic-port needs --cert and --key");
    if (options.chaos_seed && !options.scenario_path.empty()) return fail("--chaos and --scenario exclude each other");
    if (!options.chaos_seed && std::find(seen.begin(), seen.end(), "--chaos-every") != seen.end())
        return fail("--chaos-every needs --chaos");
    return options;
}

}  // namespace vornel::sim
