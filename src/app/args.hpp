#pragma once
// The settings from the command line, and the parser that produces them with the
// messages and exit statuses users of common command-line tools expect.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace vornel {

inline constexpr std::string_view kProgramName = "vornel";
inline constexpr std::string_view kVersion = "0.1.0";
inline constexpr std::string_view kDefaultUrl = "ws://localhost/api/ws/scanner";
inline constexpr std::string_view kDefaultQuicUrl = "quic://localhost:4433";
inline constexpr std::size_t kDefaultMaxRows = 50;

struct Args {
    std::string url{kDefaultUrl};
    std::size_t max_rows = kDefaultMaxRows;
    std::string protocol{"ws"};
    std::string quic_url{kDefaultQuicUrl};
    std::optional<std::string> api_key;  // absent unless given; an empty given key is present

    friend bool operator==(const Args&, const Args&) = default;
};

// Where an option's value sits in the argument list: argument `index`, from byte `offset`.
struct ArgSpot {
    std::size_t index = 0;
    std::size_t offset = 0;
    friend bool operator==(const ArgSpot&, const ArgSpot&) = default;
};

struct ParsedArgs {
    Args args;
    std::optional<ArgSpot> api_key_spot;  // where the secret lives, so it can be blanked
};

// Parsing ended without settings: help, version (status 0) or a usage error (status 2).
struct ParseExit {
    int status = 0;
    std::string out;  // for standard output
    std::string err;  // for standard error
    friend bool operator==(const ParseExit&, const ParseExit&) = default;
};

// Parses the process arguments; `args[0]`, the program path, is skipped. Pure: prints nothing.
std::variant<ParsedArgs, ParseExit> parse_args(std::span<const std::string_view> args);

// The help screen as printed by -h and --help.
std::string help_text();

// Overwrites the value at `spot` in the process's own argument memory so that the
// process list (/proc/<pid>/cmdline) no longer shows it.
void blank_argument(char** argv, ArgSpot spot);

// parse_args over argv; on help, version or an error prints the texts and ends the
// process with the status. On success the API key is blanked in argv before returning.
Args parse_args_or_exit(int argc, char** argv);

}  // namespace vornel
