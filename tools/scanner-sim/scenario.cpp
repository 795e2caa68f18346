/*
 * Turns scenario text into sections of actions, one section for each connection. parse_scenario
 * cuts the text into lines, splits each at its first space and lets parse_action look up the word
 * and check its argument; rules about an action's place in its section stay in parse_scenario. The
 * first bad line ends the parse with an error that carries its line number. section_for then picks
 * the section for a connection index.
 */
#include "scenario.hpp"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>
#include <utility>

namespace vornel::sim {
namespace {

struct Word {
    std::string_view name;
    ActionKind kind;
};

// A word and its "-hex" form share one kind: parse_action tells them apart by the suffix, and the
// parsed action holds plain bytes either way. A new word that takes an argument also needs a case
// in parse_action, whose default refuses arguments.
constexpr Word kWords[] = {
    {"refuse", ActionKind::refuse},
    {"stall", ActionKind::stall},
    {"text", ActionKind::text},
    {"binary", ActionKind::binary},
    {"binary-hex", ActionKind::binary},
    {"ping", ActionKind::ping},
    {"ping-hex", ActionKind::ping},
    {"oversize", ActionKind::oversize},
    {"bigframe", ActionKind::bigframe},
    {"garbage", ActionKind::garbage},
    {"close", ActionKind::close},
    {"drop", ActionKind::drop},
    {"silent", ActionKind::silent},
    {"wait", ActionKind::wait},
    {"snapshot", ActionKind::snapshot},
    {"update", ActionKind::update},
    {"afterhours", ActionKind::afterhours},
    {"market", ActionKind::market},
    {"deaf", ActionKind::deaf},
    {"garbage-hex", ActionKind::garbage},
    {"part", ActionKind::part},
    {"part-hex", ActionKind::part},
    {"finish", ActionKind::finish},
    {"finish-hex", ActionKind::finish},
    {"trickle", ActionKind::trickle},
};

// The whole text must be decimal digits: "12x" stops at the x and is refused, as are a sign, a
// leading space and a value too big for 64 bits. Both bounds are inclusive.
Result<std::uint64_t> parse_number(std::string_view text, std::uint64_t low, std::uint64_t high) {
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc{} || end != text.data() + text.size())
        return fail("'" + std::string{text} + "' is not a number");
    if (value < low || value > high)
        return fail(std::to_string(value) + " is out of range " + std::to_string(low) + ".." + std::to_string(high));
    return value;
}

// `high` holds the first digit of a pair, or -1 between pairs. Spaces are skipped even inside a
// pair, so "4 8 69" gives the bytes 0x48 and 0x69. A digit left over at the end is an error.
Result<std::string> parse_hex(std::string_view text) {
    std::string bytes;
    int high = -1;
    for (const char c : text) {
        if (c == ' ') continue;
        int digit = -1;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        if (digit < 0) return fail(std::string{"'"} + c + "' is not a hex digit");
        if (high < 0) {
            high = digit;
        } else {
            bytes.push_back(static_cast<char>(high * 16 + digit));
            high = -1;
        }
    }
    if (high >= 0) return fail("odd number of hex digits");
    return bytes;
}

// `has_argument` is separate from `argument` because a word followed by a lone space has an
// argument that is empty. Bad numbers and hex return at once, while a missing or unwanted argument
// is kept in `checked` and returned after the switch.
Result<Action> parse_action(std::string_view word, std::string_view argument, bool has_argument) {
    const Word* found = nullptr;
    for (const auto& w : kWords)
        if (w.name == word) found = &w;
    if (!found) return fail("unknown action '" + std::string{word} + "'");
    Action action;
    action.kind = found->kind;
    const bool hex = word.ends_with("-hex");
    auto need_argument = [&]() -> Status {
        if (!has_argument) return fail("'" + std::string{word} + "' needs an argument");
        return Ok{};
    };
    auto no_argument = [&]() -> Status {
        if (has_argument) return fail("'" + std::string{word} + "' takes no argument");
        return Ok{};
    };
    Status checked = Ok{};
    switch (action.kind) {
        case ActionKind::refuse: {
            if (!(checked = need_argument())) break;
            auto status = parse_number(argument, 200, 599);
            if (!status) return status.error();
            action.number = *status;
            break;
        }
        case ActionKind::text:
        case ActionKind::binary:
        case ActionKind::ping:
        case ActionKind::garbage:
        case ActionKind::part:
        case ActionKind::finish: {
            // Plain "garbage" leaves the payload empty, which tells the QUIC endpoint to send its
            // own two-byte stream.
            if (action.kind == ActionKind::garbage && !hex) {
                checked = no_argument();
                break;
            }
            if (hex) {
                if (!(checked = need_argument())) break;
                auto bytes = parse_hex(argument);
                if (!bytes) return bytes.error();
                action.payload = std::move(*bytes);
            } else {
                // With no argument this is an empty payload, not an error.
                action.payload = std::string{argument};
            }
            // 125 bytes is the WebSocket limit for a control frame's payload.
            if (action.kind == ActionKind::ping && action.payload.size() > 125)
                return fail("a ping payload holds at most 125 bytes");
            break;
        }
        case ActionKind::oversize:
        case ActionKind::bigframe: {
            if (!(checked = need_argument())) break;
            auto bytes = parse_number(argument, 1, std::uint64_t{1} << 32);
            if (!bytes) return bytes.error();
            action.number = *bytes;
            break;
        }
        case ActionKind::wait: {
            if (!(checked = need_argument())) break;
            auto ms = parse_number(argument, 0, 86'400'000);
            if (!ms) return ms.error();
            action.number = *ms;
            break;
        }
        case ActionKind::trickle: {
            if (!(checked = need_argument())) break;
            const auto space = argument.find(' ');
            auto ms = parse_number(argument.substr(0, space), 1, 86'400'000);
            if (!ms) return ms.error();
            action.number = *ms;
            // "trickle 50 10" means 10 bytes every 50 ms, and "trickle 50" keeps this step of 1. A
            // step of zero must stay refused: the send loop in QuicLink::trickle would never
            // advance.
            action.step_bytes = 1;
            if (space == std::string_view::npos) break;
            auto bytes = parse_number(argument.substr(space + 1), 1, std::uint64_t{1} << 20);
            if (!bytes) return bytes.error();
            action.step_bytes = *bytes;
            break;
        }
        case ActionKind::close: {
            action.number = 1000;
            if (!has_argument) break;
            const auto space = argument.find(' ');
            auto code = parse_number(argument.substr(0, space), 1000, 4999);
            if (!code) return code.error();
            action.number = *code;
            if (space != std::string_view::npos) action.payload = std::string{argument.substr(space + 1)};
            // A close frame's 125 bytes also hold the 2-byte code, which leaves 123 for the
            // reason.
            if (action.payload.size() > 123) return fail("a close reason holds at most 123 bytes");
            break;
        }
        default: checked = no_argument(); break;
    }
    if (!checked) return checked.error();
    return action;
}

}  // namespace

Result<Scenario> parse_scenario(std::string_view text) {
    Scenario scenario;
    // One section exists from the start, so sections.back() is valid even before any "next", and
    // empty text gives one empty section.
    scenario.sections.emplace_back();
    std::size_t line_number = 0;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // The npos case needs its own branch: npos + 1 wraps to 0, and a last line without a line
        // feed would be parsed again forever.
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        line_number += 1;
        if (line.ends_with('\r')) line.remove_suffix(1);
        // Only a '#' in the first column starts a comment. An indented line yields an empty word
        // and fails as an unknown action.
        if (line.empty() || line.front() == '#') continue;
        // Later spaces belong to the argument, so a payload keeps its inner and trailing spaces.
        const auto space = line.find(' ');
        const std::string_view word = line.substr(0, space);
        const bool has_argument = space != std::string_view::npos;
        const std::string_view argument = has_argument ? line.substr(space + 1) : std::string_view{};
        auto failed = [&](const std::string& why) {
            return fail("scenario line " + std::to_string(line_number) + ": " + why);
        };
        if (word == "next") {
            if (has_argument) return failed("'next' takes no argument");
            scenario.sections.emplace_back();
            continue;
        }
        auto action = parse_action(word, argument, has_argument);
        if (!action) return failed(action.error().text);
        // These settle how a connection opens, so nothing may come before them. "bigframe" is not
        // among them, since it is also valid later as a message.
        const bool handshake_only =
            action->kind == ActionKind::refuse || action->kind == ActionKind::stall || action->kind == ActionKind::deaf;
        if (handshake_only && !scenario.sections.back().empty())
            return failed("'" + std::string{word} + "' must be the first action of a connection");
        scenario.sections.back().push_back(std::move(*action));
    }
    return scenario;
}

Result<Scenario> load_scenario(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail("cannot read scenario file " + path);
    std::ostringstream text;
    // An empty file sets the failbit on `text`, but str() still returns an empty string.
    text << in.rdbuf();
    return parse_scenario(text.str());
}

// Connections past the last section repeat it: with 3 sections, index 7 gets section 2. The early
// return also keeps size() - 1 from wrapping. The reference points into `scenario`, or to the
// static, so `scenario` must outlive its use.
const Section& section_for(const Scenario& scenario, std::size_t index) {
    static const Section market_only{Action{ActionKind::market, {}, 0}};
    if (scenario.sections.empty()) return market_only;
    return scenario.sections[std::min(index, scenario.sections.size() - 1)];
}

}  // namespace vornel::sim
