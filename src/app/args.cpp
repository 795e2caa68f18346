/*
 * Turns the argument list into settings in one pass from left to right, or into the text and
 * status to exit with. A table of options drives the lookup, the help screen and the error
 * messages. An option whose value comes as the next argument is parked in the parse state and
 * checked only when the next option or the end of the list settles it, so errors surface in
 * command-line order. The parsing functions only return results; printing, ending the process and
 * overwriting the key in argv happen in the outermost function.
 */
#include "app/args.hpp"

#include <unicode/utf8.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <vector>

#include "app/similarity.hpp"
#include "term/text.hpp"

namespace vornel {
namespace {

// The enumerator values index both kOptions and ParseState::seen, so a new option needs its
// enumerator and its table row at the same position.
enum class OptionId : std::uint8_t { Url, MaxRows, Protocol, QuicUrl, ApiKey, Help, Version };

struct OptionSpec {
    OptionId id;
    char short_name;              // 0 when there is none
    std::string_view name;        // the long name, without the dashes
    std::string_view value_name;  // empty for the flags
    std::string_view help;
    // Shown in the help only; the defaults that take effect are the initializers in Args, so a
    // change must be made in both places.
    std::string_view default_text;  // empty when there is no default
};

// In the order the help lists them; the similar-name tip prefers the later of equals.
constexpr std::array<OptionSpec, 7> kOptions{{
    {OptionId::Url, 0, "url", "URL", "WebSocket URL (quillmark-api or direct drevik)", kDefaultUrl},
    {OptionId::MaxRows, 0, "max-rows", "MAX_ROWS", "", "50"},
    {OptionId::Protocol, 0, "protocol", "PROTOCOL", "Transport protocol: \"ws\" or \"quic\"", "ws"},
    {OptionId::QuicUrl, 0, "quic-url", "QUIC_URL", "QUIC endpoint URL", kDefaultQuicUrl},
    {OptionId::ApiKey, 0, "api-key", "API_KEY", "API key for quillmark-api authentication", ""},
    {OptionId::Help, 'h', "help", "", "Print help", ""},
    {OptionId::Version, 'V', "version", "", "Print version", ""},
}};

constexpr std::string_view kAbout = "Terminal UI for Quillmark market scanner";
constexpr std::string_view kUsage = "Usage: vornel [OPTIONS]";
constexpr std::string_view kTryHelp = "For more information, try '--help'.\n";

// Relies on row i of kOptions carrying the id with value i; nothing checks this.
const OptionSpec& spec_of(OptionId id) { return kOptions[static_cast<std::size_t>(id)]; }

// Matches the whole name exactly and case-sensitively, so "--max" does not stand for "--max-rows".
const OptionSpec* find_long(std::string_view name) {
    for (const auto& spec : kOptions)
        if (spec.name == name) return &spec;
    return nullptr;
}

// "--url <URL>", or "--help" for a flag.
std::string display_name(const OptionSpec& spec) {
    std::string text = "--" + std::string(spec.name);
    if (!spec.value_name.empty()) text += " <" + std::string(spec.value_name) + ">";
    return text;
}

// True for empty text. U8_NEXT moves `i` past each sequence and sets `c` negative when it is
// ill-formed, which is why the loop header has no increment.
bool valid_utf8(std::string_view text) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const std::int64_t length = static_cast<std::int64_t>(text.size());
    for (std::int64_t i = 0; i < length;) {
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        if (c < 0) return false;
    }
    return true;
}

// Code points of `text`; each ill-formed part becomes one U+FFFD.
std::u32string decode_lossy(std::string_view text) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const std::int64_t length = static_cast<std::int64_t>(text.size());
    std::u32string out;
    for (std::int64_t i = 0; i < length;) {
        UChar32 c;
        U8_NEXT_OR_FFFD(bytes, i, length, c);
        out.push_back(static_cast<char32_t>(c));
    }
    return out;
}

std::string encode(std::u32string_view text) {
    std::string out;
    for (char32_t c : text) term::append_utf8(out, c);
    return out;
}

// Makes raw argument bytes fit for an error message: well-formed text comes back the same, and
// broken parts show as U+FFFD.
std::string lossy(std::string_view text) { return encode(decode_lossy(text)); }

// Builds the parts in a fixed order, separated by blank lines: problem, optional tip, optional
// usage line, closing hint. The result has status 2 and nothing for standard output.
ParseExit usage_error(std::string_view problem, bool with_usage, std::string_view tip = {}) {
    std::string err = "error: " + std::string(problem);
    if (!tip.empty()) err += "\n\n  tip: " + std::string(tip);
    if (with_usage) err += "\n\n" + std::string(kUsage);
    err += "\n\n" + std::string(kTryHelp);
    return ParseExit{2, {}, std::move(err)};
}

ParseExit unexpected_argument(std::string_view shown, std::string_view tip = {}) {
    return usage_error("unexpected argument '" + std::string(shown) + "' found", true, tip);
}

// The most similar long option (Jaro above 0.7), for an unknown long option's tip.
std::string similar_option_tip(std::string_view name) {
    // Both names are compared as code points, so a multi-byte character in the typed name counts
    // as one character.
    const std::u32string given = decode_lossy(name);
    const OptionSpec* best = nullptr;
    double best_score = 0;
    for (const auto& spec : kOptions) {
        const double score = jaro_similarity(given, decode_lossy(spec.name));
        // The score must exceed 0.7 strictly, while ">=" against the best so far lets a later row
        // replace an equal one.
        if (score > 0.7 && (best == nullptr || score >= best_score)) {
            best = &spec;
            best_score = score;
        }
    }
    if (best == nullptr) return {};
    return "a similar argument exists: '--" + std::string(best->name) + "'";
}

// Decimal digits with an optional leading "+", checked in order like Rust's usize parse.
std::variant<std::size_t, std::string_view> parse_count(std::string_view text) {
    if (text.empty()) return std::string_view{"cannot parse integer from empty string"};
    constexpr std::string_view kInvalidDigit = "invalid digit found in string";
    std::string_view digits = text;
    // A lone sign is an invalid digit. A leading "+" is dropped, but a "-" stays in `digits` and
    // fails at the first step of the loop, so "+5" gives 5 and "-5" is an error.
    if (text[0] == '+' || text[0] == '-') {
        if (text.size() == 1) return kInvalidDigit;
        if (text[0] == '+') digits.remove_prefix(1);
    }
    std::size_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return kInvalidDigit;
        // The builtins return true when the result does not fit. With a 64-bit size_t,
        // 18446744073709551615 passes and 18446744073709551616 fails on adding its last 6.
        // Characters after the overflow are not looked at.
        if (__builtin_mul_overflow(value, std::size_t{10}, &value) ||
            __builtin_add_overflow(value, static_cast<std::size_t>(c - '0'), &value))
            return std::string_view{"number too large to fit in target type"};
    }
    return value;
}

// Holds a view into the argument list, not a copy, so it is valid only while the parsed arguments
// are.
struct PendingOption {
    OptionId id;
    std::optional<std::string_view> value;  // absent while the value is still awaited
    ArgSpot spot;
};

struct ParseState {
    ParsedArgs parsed;
    std::array<bool, kOptions.size()> seen{};
    std::optional<PendingOption> pending;  // an option whose value is not yet stored
};

// Stores one option's value: a missing value, a second use and a bad value are errors,
// in that order of checking.
std::optional<ParseExit> store_value(ParseState& state, OptionId id, std::optional<std::string_view> value, ArgSpot spot) {
    const OptionSpec& spec = spec_of(id);
    // Coming before the duplicate check, this makes "--url a --url" complain about the missing
    // value, not about the second use.
    if (!value) return usage_error("a value is required for '" + display_name(spec) + "' but none was supplied", false);
    bool& seen = state.seen[static_cast<std::size_t>(id)];
    if (seen) return usage_error("the argument '" + display_name(spec) + "' cannot be used multiple times", true);
    seen = true;
    if (!valid_utf8(*value)) return usage_error("invalid UTF-8 was detected in one or more arguments", true);

    Args& args = state.parsed.args;
    switch (id) {
        case OptionId::Url: args.url = std::string(*value); break;
        case OptionId::Protocol: args.protocol = std::string(*value); break;
        case OptionId::QuicUrl: args.quic_url = std::string(*value); break;
        case OptionId::ApiKey:
            args.api_key = std::string(*value);
            // Recorded here so that both "--api-key=K" and "--api-key K" leave the position of K
            // for the later overwrite.
            state.parsed.api_key_spot = spot;
            break;
        case OptionId::MaxRows: {
            // Zero is accepted as a count; only the form and the range of the number are checked.
            auto count = parse_count(*value);
            if (const auto* reason = std::get_if<std::string_view>(&count))
                return usage_error(
                    "invalid value '" + std::string(*value) + "' for '" + display_name(spec) + "': " + std::string(*reason),
                    false);
            args.max_rows = std::get<std::size_t>(count);
            break;
        }
        // Flags go through run_flag and never get here; the cases keep the switch complete.
        case OptionId::Help:
        case OptionId::Version: break;
    }
    return std::nullopt;
}

// Settles the option waiting for its value before the next option takes effect.
std::optional<ParseExit> resolve_pending(ParseState& state) {
    if (!state.pending) return std::nullopt;
    // Copied and cleared first, so the option is no longer pending whether or not storing it
    // succeeds.
    const PendingOption pending = *state.pending;
    state.pending.reset();
    return store_value(state, pending.id, pending.value, pending.spot);
}

// Help or version; an option still waiting for its value is reported first.
ParseExit run_flag(ParseState& state, OptionId id) {
    // Thus "--max-rows abc --help" reports the bad number, and "--url --help" reports the missing
    // URL, instead of printing the help.
    if (auto error = resolve_pending(state)) return *error;
    if (id == OptionId::Help) return ParseExit{0, help_text(), {}};
    return ParseExit{0, std::string(kProgramName) + " " + std::string(kVersion) + "\n", {}};
}

}  // namespace

std::string help_text() {
    // The widest name sets the help column. It is 21 characters, as in "--max-rows <MAX_ROWS>", so
    // "--help" with its 6 is followed by 17 spaces and the widest by 2.
    std::size_t longest = 0;
    for (const auto& spec : kOptions) longest = std::max(longest, display_name(spec).size());

    std::string text = std::string(kAbout) + "\n\n" + std::string(kUsage) + "\n\nOptions:\n";
    for (const auto& spec : kOptions) {
        const std::string name = display_name(spec);
        text += "  ";
        // Either branch yields four characters, which keeps the long names aligned.
        text += spec.short_name != 0 ? std::string{'-', spec.short_name, ',', ' '} : std::string(4, ' ');
        text += name;
        text += std::string(longest + 2 - name.size(), ' ');
        text += spec.help;
        if (!spec.default_text.empty()) {
            // The separating space is left out for an option without help text, such as max-rows,
            // whose line shows just the default.
            if (!spec.help.empty()) text += ' ';
            text += "[default: " + std::string(spec.default_text) + "]";
        }
        text += '\n';
    }
    return text;
}

std::variant<ParsedArgs, ParseExit> parse_args(std::span<const std::string_view> args) {
    ParseState state;
    bool only_positionals = false;  // after "--"
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        if (!only_positionals) {
            // After this marker nothing can become a value: "--url -- x" rejects x, and "--url --"
            // ends with the missing-value error.
            if (arg == "--") {
                only_positionals = true;
                continue;
            }
            if (arg.starts_with("--")) {
                const std::string_view body = arg.substr(2);
                const std::size_t eq = body.find('=');
                // Splits at the first "=", so "--url=a=b" gives the value "a=b". Without "=", `eq`
                // is npos and the name is the whole body. "--url=" attaches an empty value, which
                // differs from none.
                const std::string_view name = body.substr(0, eq);
                std::optional<std::string_view> attached;
                if (eq != std::string_view::npos) attached = body.substr(eq + 1);

                const OptionSpec* spec = find_long(name);
                if (spec == nullptr) {
                    (void)resolve_pending(state);  // the unknown option is the error to report
                    return unexpected_argument("--" + lossy(name), similar_option_tip(name));
                }
                if (spec->value_name.empty()) {
                    if (attached) {
                        (void)resolve_pending(state);
                        return usage_error("unexpected value '" + lossy(*attached) + "' for '" + display_name(*spec) +
                                               "' found; no more were expected",
                                           true);
                    }
                    return run_flag(state, spec->id);
                }
                // The earlier option must be settled first: it would otherwise be overwritten in
                // `pending`, and its error would be lost.
                if (auto error = resolve_pending(state)) return *error;
                if (attached) {
                    // The offset skips the dashes, the name and the "=": in "--api-key=abc", `eq`
                    // is 7 and the value starts at byte 10.
                    if (auto error = store_value(state, spec->id, attached, ArgSpot{i, 2 + eq + 1})) return *error;
                } else {
                    state.pending = PendingOption{spec->id, std::nullopt, {}};
                }
                continue;
            }
            // A lone "-" is an ordinary word and may be a value. Anything longer is read as flags
            // even when a value is awaited, so "--max-rows -5" rejects '-5' as unexpected.
            if (arg.size() > 1 && arg[0] == '-') {
                // Short flags: only -h and -V exist, and either ends the parse at once.
                const std::string_view flags = arg.substr(1);
                const auto* bytes = reinterpret_cast<const std::uint8_t*>(flags.data());
                std::int64_t pos = 0;
                UChar32 c;
                // Only the first character decides: "-hx" prints the help and "-xyz" is reported
                // as '-x'. Decoding a full code point keeps a non-ASCII character whole in the
                // message.
                U8_NEXT(bytes, pos, static_cast<std::int64_t>(flags.size()), c);
                if (c == 'h') return run_flag(state, OptionId::Help);
                if (c == 'V') return run_flag(state, OptionId::Version);
                (void)resolve_pending(state);
                if (c < 0) return unexpected_argument("-" + lossy(flags));
                return unexpected_argument("-" + encode(std::u32string(1, static_cast<char32_t>(c))));
            }
            if (state.pending && !state.pending->value) {
                // Only parked here; checks wait for resolve_pending. Once the value is set, a
                // further bare word is unexpected, as b is in "--url a b".
                state.pending->value = arg;
                state.pending->spot = ArgSpot{i, 0};
                continue;
            }
        }
        (void)resolve_pending(state);
        return unexpected_argument(lossy(arg));
    }
    // The last option has no successor to settle it, so its value is stored, or found missing,
    // here.
    if (auto error = resolve_pending(state)) return *error;
    return std::move(state.parsed);
}

// Stops at the terminating NUL and leaves it in place, so the argument keeps its length. `spot`
// must lie within an existing argument; an empty value changes nothing.
void blank_argument(char** argv, ArgSpot spot) {
    for (char* p = argv[spot.index] + spot.offset; *p != '\0'; ++p) *p = 'x';
}

Args parse_args_or_exit(int argc, char** argv) {
    // The views point into argv itself and keep its numbering, so a spot found by the parser
    // applies directly to argv.
    std::vector<std::string_view> views(argv, argv + argc);
    auto outcome = parse_args(views);
    if (auto* exit = std::get_if<ParseExit>(&outcome)) {
        // The flush is part of the test because a buffered write can fail only then. For a usage
        // error `out` is empty and the write trivially counts as complete.
        const bool written =
            std::fwrite(exit->out.data(), 1, exit->out.size(), stdout) == exit->out.size() && std::fflush(stdout) == 0;
        // Saved at once, before later library calls can change errno.
        const int write_error = errno;
        int status = exit->status;
        if (!written) {
            // Help or version that did not arrive (a full disk, a closed file) is a failure, not a success.
            (void)std::fprintf(stderr, "Error: cannot write to standard output: %s\n",
                               std::generic_category().message(write_error).c_str());
            status = 1;
        }
        (void)std::fwrite(exit->err.data(), 1, exit->err.size(), stderr);
        (void)std::fflush(stderr);
        // The runtime's worker threads are already running: end without tearing them down.
        std::_Exit(status);
    }
    auto& parsed = std::get<ParsedArgs>(outcome);
    // Must follow the parse, which has already copied the key into `parsed.args`; blanking earlier
    // would store the x's as the key.
    if (parsed.api_key_spot) blank_argument(argv, *parsed.api_key_spot);
    return std::move(parsed.args);
}

}  // namespace vornel
