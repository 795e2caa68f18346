/*
 * Sends one batch of queries to the terminal, gathers the replies until they suffice or time runs
 * out, and turns them into a profile. After each read the whole input is scanned again from its
 * start, so a reply split between two reads is found once its end has arrived. The scan takes
 * nothing out of the input, which goes back to the caller complete. With no replies the profile
 * rests on the environment alone.
 */
#include "term/probe.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

#include "term/terminal.hpp"

namespace vornel::term {

namespace {

constexpr char kEsc = '\x1b';
constexpr std::uint32_t kColumnLimit = 1'000'000;
// Enough for the answers and any keys typed meanwhile; a flood ends the wait.
constexpr std::size_t kMaxProbeInput = std::size_t{64} * 1024;

std::optional<std::uint8_t> channel(std::string_view hex) {
    if (hex.empty() || hex.size() > 4) return std::nullopt;
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(hex.data(), hex.data() + hex.size(), value, 16);
    if (ec != std::errc{} || end != hex.data() + hex.size()) return std::nullopt;
    // The largest value of that many digits, so "f", "ff" and "ffff" all become 255. Adding half
    // of it rounds to nearest: "8" gives (8 * 255 + 7) / 15 = 136.
    const unsigned max = (1u << (4 * hex.size())) - 1;
    return static_cast<std::uint8_t>((value * 255 + max / 2) / max);
}

// The column of "row ; col" (digits only), or nullopt.
std::optional<std::uint32_t> cursor_column_of(std::string_view params) {
    const std::size_t semi = params.find(';');
    if (semi == std::string_view::npos || semi == 0 || semi + 1 == params.size()) return std::nullopt;
    std::uint32_t column = 0;
    for (std::size_t i = 0; i < params.size(); ++i) {
        const char c = params[i];
        if (i == semi) continue;
        if (c < '0' || c > '9') return std::nullopt;
        // Capping at each digit keeps the next multiplication within 32 bits, however long the
        // number is.
        if (i > semi) column = std::min(kColumnLimit, column * 10 + std::uint32_t(c - '0'));
    }
    return column;
}

}  // namespace

std::optional<Rgb> parse_x_color(std::string_view spec) {
    if (!spec.starts_with("rgb:")) return std::nullopt;
    spec.remove_prefix(4);
    std::optional<std::uint8_t> parts[3];
    for (int i = 0; i < 3; ++i) {
        // The third channel takes all that is left, so a fourth part leaves a '/' in it and
        // channel() rejects the whole colour.
        const std::size_t slash = i < 2 ? spec.find('/') : spec.size();
        if (slash == std::string_view::npos) return std::nullopt;
        parts[i] = channel(spec.substr(0, slash));
        if (!parts[i]) return std::nullopt;
        spec.remove_prefix(i < 2 ? slash + 1 : slash);
    }
    return Rgb{*parts[0], *parts[1], *parts[2]};
}

ProbeAnswers scan_probe_answers(std::string_view bytes) {
    ProbeAnswers answers;
    for (std::size_t i = 0; i + 1 < bytes.size(); ++i) {
        if (bytes[i] != kEsc) continue;
        if (bytes[i + 1] == ']') {
            // OSC ... BEL or ESC '\'
            const std::size_t body = i + 2;
            std::size_t end = body;
            while (end < bytes.size() && bytes[end] != '\x07' && bytes[end] != kEsc) ++end;
            // The rest can only belong to this unfinished reply; the scan after the next read sees
            // it whole.
            if (end == bytes.size()) break;  // not all here yet
            std::string_view text = bytes.substr(body, end - body);
            if (text.starts_with("11;")) {
                if (auto colour = parse_x_color(text.substr(3))) answers.background = colour;
            }
            // Steps back one so that the loop's increment lands on the terminator: an ESC there is
            // examined again, as it may begin another sequence.
            i = end - 1;
        } else if (bytes[i + 1] == '[') {
            std::size_t end = i + 2;
            while (end < bytes.size() && static_cast<unsigned char>(bytes[end]) >= 0x20 &&
                   static_cast<unsigned char>(bytes[end]) <= 0x3F)
                ++end;
            if (end == bytes.size()) break;
            const std::string_view params = bytes.substr(i + 2, end - i - 2);
            if (bytes[end] == 'c' && params.starts_with('?')) answers.fenced = true;
            // The first valid position is kept; later ones do not replace it.
            if (bytes[end] == 'R' && !answers.cursor_column) answers.cursor_column = cursor_column_of(params);
            i = end;
        }
    }
    return answers;
}

TerminalProfile profile_from(const ProbeAnswers& answers, std::string_view colorfgbg, ColorDepth depth) {
    TerminalProfile profile;
    profile.background = background_from(answers.background, colorfgbg);
    profile.background_colour = answers.background;
    profile.depth = depth;
    // "─" was written at column 1: the cursor is then at column 2, or 3 when it was drawn wide.
    profile.ambiguous = AmbiguousWidth::Unknown;
    // An empty column equals neither number, so a missing reply, like any other column, leaves the
    // width Unknown.
    if (answers.cursor_column == 2u) profile.ambiguous = AmbiguousWidth::Narrow;
    if (answers.cursor_column == 3u) profile.ambiguous = AmbiguousWidth::Wide;
    return profile;
}

bool probe_done(const ProbeAnswers& answers, bool fence_answered_locally) {
    return answers.fenced && (!fence_answered_locally || answers.background.has_value());
}

ProbeResult probe_terminal(int in_fd, int out_fd, const TerminalEnvironment& env, std::chrono::milliseconds wait) {
    // GNU screen answers the fence at once and the outer terminal's background answer
    // comes after it: then only the background answer or the deadline ends the wait.
    const bool fence_answered_locally = inside_gnu_screen(env);
    using Clock = std::chrono::steady_clock;
    // One deadline covers all reads, so input that trickles in cannot prolong the wait.
    const auto deadline = Clock::now() + wait;
    ProbeResult result;
    ProbeAnswers answers;
    if (write_all(out_fd, kProbeQuery)) {
        for (;;) {
            // Rounded up, so that a remainder under a millisecond does not become a poll of 0 that
            // ends the wait early.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) break;
            struct pollfd p = {in_fd, POLLIN, 0};
            const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0 || (p.revents & POLLIN) == 0) break;
            char bytes[1024];
            const ssize_t n = ::read(in_fd, bytes, sizeof bytes);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n <= 0) break;
            result.input.append(bytes, static_cast<std::size_t>(n));
            answers = scan_probe_answers(result.input);
            // The size is tested after appending, so the input can pass the limit by less than one
            // read.
            if (probe_done(answers, fence_answered_locally) || result.input.size() >= kMaxProbeInput) break;
        }
    }
    // Reached however the wait ended, a failed write included.
    result.profile = profile_from(answers, env.colorfgbg, detect_color_depth(env));
    return result;
}

}  // namespace vornel::term
