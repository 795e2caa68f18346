/*
 * Pins down the command line of the program: accepted settings, exact error texts and exit
 * statuses, the help text, the blanking of the API key in argv, and the similarity score behind
 * such tips. Most tests walk a table of argument lists through parse, which yields either
 * ParsedArgs or ParseExit, and check which of the two came back before reading it. Small helpers
 * assemble the expected messages, so a change of wording is made in one place. Output that cannot
 * be written is tested in a forked child, because parse_args_or_exit ends its process.
 */
#include "app/args.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "app/similarity.hpp"

namespace vornel {
namespace {

// Puts a program name in front, so the tables list only what a user would type. Positions reported
// by the parser still count that name: the first typed argument has index 1.
std::variant<ParsedArgs, ParseExit> parse(std::vector<std::string_view> tail) {
    tail.insert(tail.begin(), "/usr/bin/vornel");
    return parse_args(tail);
}

// Both tails begin with an empty line, so they can be appended straight to a message; where both
// appear, the usage comes before the hint.
const std::string kTryHelp = "\n\nFor more information, try '--help'.\n";
const std::string kUsage = "\n\nUsage: vornel [OPTIONS]";

// Starts from the default settings and applies one change, so a case states only what its
// arguments alter and the comparison also proves that the other settings kept their defaults.
Args with(auto change) {
    Args args;
    change(args);
    return args;
}

struct AcceptCase {
    std::vector<std::string_view> argv;
    Args expected;
};

TEST(ParseArgs, AcceptedCommandLinesGiveTheSettings) {
    // On a 64-bit platform this is 18446744073709551615, the largest value accepted; the error
    // table below tries the next number up and expects an overflow.
    const std::string max = std::to_string(std::numeric_limits<std::size_t>::max());
    // The cases cover both spellings, "--name value" and "--name=value", and the leading "+" and
    // zeros that a row count may have. A bare "--" changes nothing. The last case fills Args by
    // position, so it depends on the member order: URL, row limit, protocol, QUIC URL, API key.
    const std::vector<AcceptCase> cases = {
        {{}, with([](Args&) {})},
        {{"--url", "wss://example.test/x?y=1"}, with([](Args& a) { a.url = "wss://example.test/x?y=1"; })},
        {{"--url=ws://h/p=q"}, with([](Args& a) { a.url = "ws://h/p=q"; })},  // split at the first "="
        {{"--url="}, with([](Args& a) { a.url = ""; })},
        {{"--url", ""}, with([](Args& a) { a.url = ""; })},
        {{"--url", "-"}, with([](Args& a) { a.url = "-"; })},  // a lone "-" is a value
        {{"--max-rows", "0"}, with([](Args& a) { a.max_rows = 0; })},
        {{"--max-rows", "+7"}, with([](Args& a) { a.max_rows = 7; })},
        {{"--max-rows=007"}, with([](Args& a) { a.max_rows = 7; })},
        {{"--max-rows", max}, with([&](Args& a) { a.max_rows = std::numeric_limits<std::size_t>::max(); })},
        {{"--protocol", "tcp"}, with([](Args& a) { a.protocol = "tcp"; })},
        {{"--protocol", "quic"}, with([](Args& a) { a.protocol = "quic"; })},
        {{"--quic-url", "quic://127.0.0.1:9"}, with([](Args& a) { a.quic_url = "quic://127.0.0.1:9"; })},
        {{"--api-key=", "--url", "u"}, with([](Args& a) {
             // With "=" the value ends with its own argument, so the "--url" that follows is read
             // as an option and not taken as the key.
             a.api_key = "";
             a.url = "u";
         })},
        {{"--api-key", "s3cr&t é"}, with([](Args& a) { a.api_key = "s3cr&t é"; })},
        {{"--"}, with([](Args&) {})},
        {{"--url", "a", "--max-rows", "1", "--protocol", "quic", "--quic-url", "q", "--api-key", "k"},
         Args{"a", 1, "quic", "q", "k"}},
    };
    // The arguments are joined into one string because a failure in a loop would otherwise not
    // tell which case it came from.
    for (const auto& c : cases) {
        std::string shown;
        for (auto a : c.argv) shown += std::string(a) + " ";
        auto outcome = parse(c.argv);
        // The streamed message is evaluated only when the assertion fails, and then the outcome
        // does hold a ParseExit, so std::get cannot throw there. A failed ASSERT leaves the test,
        // which protects the std::get of ParsedArgs below.
        ASSERT_TRUE(std::holds_alternative<ParsedArgs>(outcome)) << shown << std::get<ParseExit>(outcome).err;
        EXPECT_EQ(std::get<ParsedArgs>(outcome).args, c.expected) << shown;
    }
}

// The table above compares against a default-built Args and would not notice a changed default, so
// the literal values are fixed here.
TEST(ParseArgs, DefaultsAreTheServiceOnLocalhost) {
    const Args args = std::get<ParsedArgs>(parse({})).args;
    EXPECT_EQ(args.url, "ws://localhost/api/ws/scanner");
    EXPECT_EQ(args.quic_url, "quic://localhost:4433");
    EXPECT_EQ(args.protocol, "ws");
    EXPECT_EQ(args.max_rows, 50u);
    EXPECT_FALSE(args.api_key.has_value());
}

// The expected ParseExit holds the exit status, the text for standard output and the text for
// standard error, in that order.
struct ExitCase {
    std::vector<std::string_view> argv;
    ParseExit expected;
};

// Usage errors have status 2 and leave standard output empty. This form is for bad or missing
// values, which are reported without the usage line.
ParseExit error(const std::string& text) { return ParseExit{2, "", "error: " + text + kTryHelp}; }
ParseExit error_with_usage(const std::string& text) { return ParseExit{2, "", "error: " + text + kUsage + kTryHelp}; }
// An empty `similar` means that no tip is expected. Otherwise the tip stands between the message
// and the usage line, set off by an empty line.
ParseExit unexpected(const std::string& arg, const std::string& similar = "") {
    std::string text = "unexpected argument '" + arg + "' found";
    if (!similar.empty()) text += "\n\n  tip: a similar argument exists: '" + similar + "'";
    return error_with_usage(text);
}
// The value is quoted exactly as typed, including spaces or signs, and the reason follows the
// colon.
ParseExit invalid_rows(const std::string& value, const std::string& reason) {
    return error("invalid value '" + value + "' for '--max-rows <MAX_ROWS>': " + reason);
}
const std::string kInvalidDigit = "invalid digit found in string";

// The argument after an option decides the error. In "--url --max-rows 5" a known option follows,
// so the value of --url is missing; in "--url --urll" the unknown argument itself is reported.
// Short flags are read letter by letter, so "-xh" fails at "-x" and "-abc" at "-a". An unknown
// option written with "=" is named without its value: "--urll=x" is reported as "--urll".
TEST(ParseArgs, UsageErrorsEndWithStatusTwoAndTheParsersMessage) {
    // Twenty nines pass the 64-bit maximum before the final "x" is read, while
    // "9x9999999999999999999" stops at its second character. The bytes EF BF BD are U+FFFD in
    // UTF-8, the replacement character. The cut-off sequence E2 82 must give one of them, not one
    // per byte. Bad bytes in the value of a known option are an encoding error, but in an unknown
    // argument they are shown replaced inside the usual "unexpected argument" message.
    const std::vector<ExitCase> cases = {
        // Unknown options get a tip only when a known one is similar enough.
        {{"--urll"}, unexpected("--urll", "--url")},
        {{"--urll=x"}, unexpected("--urll", "--url")},
        {{"--Url"}, unexpected("--Url", "--url")},
        {{"--max-row", "5"}, unexpected("--max-row", "--max-rows")},
        {{"--apikey", "k"}, unexpected("--apikey", "--api-key")},
        {{"--hepl"}, unexpected("--hepl", "--help")},
        {{"--verbose"}, unexpected("--verbose", "--version")},
        {{"--zzz"}, unexpected("--zzz")},
        {{"---url"}, unexpected("---url", "--url")},  // the name "-url" is close to "url"
        {{"--=x"}, unexpected("--")},
        // Stray positionals, unknown short flags and anything after "--" get no tip.
        {{"url"}, unexpected("url")},
        {{"--url", "a", "b"}, unexpected("b")},
        {{"--", "--url"}, unexpected("--url")},
        {{"--", "--"}, unexpected("--")},
        {{"-x"}, unexpected("-x")},
        {{"-xh"}, unexpected("-x")},
        {{"-u"}, unexpected("-u")},
        // A value that looks like a flag is not taken as the value.
        {{"--max-rows", "-1"}, unexpected("-1")},
        {{"--api-key", "-abc"}, unexpected("-a")},
        {{"--url", "--urll"}, unexpected("--urll", "--url")},
        // Missing values.
        {{"--url"}, error("a value is required for '--url <URL>' but none was supplied")},
        {{"--api-key"}, error("a value is required for '--api-key <API_KEY>' but none was supplied")},
        {{"--url", "--max-rows", "5"}, error("a value is required for '--url <URL>' but none was supplied")},
        {{"--url", "--"}, error("a value is required for '--url <URL>' but none was supplied")},
        {{"--url", "--help"}, error("a value is required for '--url <URL>' but none was supplied")},
        {{"--url", "-h"}, error("a value is required for '--url <URL>' but none was supplied")},
        {{"--url", "a", "--url"}, error("a value is required for '--url <URL>' but none was supplied")},
        // Second use of an option.
        {{"--url", "a", "--url", "b"}, error_with_usage("the argument '--url <URL>' cannot be used multiple times")},
        {{"--url=a", "--url=b"}, error_with_usage("the argument '--url <URL>' cannot be used multiple times")},
        {{"--api-key=", "--api-key=k"},
         error_with_usage("the argument '--api-key <API_KEY>' cannot be used multiple times")},
        {{"--max-rows", "5", "--max-rows", "abc"},
         error_with_usage("the argument '--max-rows <MAX_ROWS>' cannot be used multiple times")},
        {{"--url", "a", "--url", "b", "--help"},
         error_with_usage("the argument '--url <URL>' cannot be used multiple times")},
        // Numbers.
        {{"--max-rows", "abc"}, invalid_rows("abc", kInvalidDigit)},
        {{"--max-rows=-1"}, invalid_rows("-1", kInvalidDigit)},
        {{"--max-rows", "1.5"}, invalid_rows("1.5", kInvalidDigit)},
        {{"--max-rows=+"}, invalid_rows("+", kInvalidDigit)},
        {{"--max-rows=-"}, invalid_rows("-", kInvalidDigit)},
        {{"--max-rows=++1"}, invalid_rows("++1", kInvalidDigit)},
        {{"--max-rows", " 5"}, invalid_rows(" 5", kInvalidDigit)},
        {{"--max-rows", "1_000"}, invalid_rows("1_000", kInvalidDigit)},
        {{"--max-rows", "٣"}, invalid_rows("٣", kInvalidDigit)},
        {{"--max-rows="}, invalid_rows("", "cannot parse integer from empty string")},
        {{"--max-rows", ""}, invalid_rows("", "cannot parse integer from empty string")},
        {{"--max-rows", "99999999999999999999"},
         invalid_rows("99999999999999999999", "number too large to fit in target type")},
        {{"--max-rows", "18446744073709551616"},
         invalid_rows("18446744073709551616", "number too large to fit in target type")},
        // Digits are checked in order: overflow before a later bad digit, a bad digit before overflow.
        {{"--max-rows", "99999999999999999999x"},
         invalid_rows("99999999999999999999x", "number too large to fit in target type")},
        {{"--max-rows", "9x9999999999999999999"}, invalid_rows("9x9999999999999999999", kInvalidDigit)},
        // A bad value is reported when the next option arrives, before that option's own problem.
        {{"--max-rows", "abc", "--url"}, invalid_rows("abc", kInvalidDigit)},
        {{"--max-rows", "abc", "--help"}, invalid_rows("abc", kInvalidDigit)},
        // ... but an unknown argument is reported ahead of a pending option's problem.
        {{"--max-rows", "abc", "--nope"}, unexpected("--nope")},
        {{"--url", "--nope"}, unexpected("--nope")},
        // Flags take no value.
        {{"--help=1"}, error_with_usage("unexpected value '1' for '--help' found; no more were expected")},
        {{"--version="}, error_with_usage("unexpected value '' for '--version' found; no more were expected")},
        // Text must be UTF-8; bad bytes are shown replaced.
        {{"--url", "\xff"}, error_with_usage("invalid UTF-8 was detected in one or more arguments")},
        {{"--max-rows", "1\xc3"}, error_with_usage("invalid UTF-8 was detected in one or more arguments")},
        {{"a\xffz"}, unexpected("a\xEF\xBF\xBDz")},
        {{"--\xe2\x82"}, unexpected("--\xEF\xBF\xBD")},
        {{"-\xff"}, unexpected("-\xEF\xBF\xBD")},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (auto a : c.argv) shown += std::string(a) + " ";
        auto outcome = parse(c.argv);
        ASSERT_TRUE(std::holds_alternative<ParseExit>(outcome)) << shown;
        // Compares status, standard output and standard error together, so text sent to the wrong
        // stream fails as well.
        EXPECT_EQ(std::get<ParseExit>(outcome), c.expected) << shown;
    }
}

// The complete text, column spacing included, so adding an option or changing a default means
// editing it here too. Adjacent literals are joined: the --url entry is split over two of them but
// is one line of output.
const std::string kHelp =
    "Terminal UI for Quillmark market scanner\n"
    "\n"
    "Usage: vornel [OPTIONS]\n"
    "\n"
    "Options:\n"
    "      --url <URL>            WebSocket URL (quillmark-api or direct drevik) [default: "
    "ws://localhost/api/ws/scanner]\n"
    "      --max-rows <MAX_ROWS>  [default: 50]\n"
    "      --protocol <PROTOCOL>  Transport protocol: \"ws\" or \"quic\" [default: ws]\n"
    "      --quic-url <QUIC_URL>  QUIC endpoint URL [default: quic://localhost:4433]\n"
    "      --api-key <API_KEY>    API key for quillmark-api authentication\n"
    "  -h, --help                 Print help\n"
    "  -V, --version              Print version\n";

// Whichever of the two flags comes first decides, also inside one cluster: "-hV" prints the help
// and "-Vh" the version. Valid options before the flag do not get in its way, whereas the error
// table above shows that a bad value before it is still reported.
TEST(ParseArgs, HelpAndVersionPrintToStandardOutputWithStatusZero) {
    const ParseExit help{0, kHelp, ""};
    const ParseExit version{0, "vornel 0.1.0\n", ""};
    const std::vector<ExitCase> cases = {
        {{"--help"}, help},
        {{"-h"}, help},
        {{"-hV"}, help},
        {{"--url", "a", "--help", "--nope"}, help},  // help ends the parse where it stands
        {{"--help", "--version"}, help},
        {{"--version"}, version},
        {{"-V"}, version},
        {{"-Vh"}, version},
        {{"--version", "--help"}, version},
        {{"--max-rows", "7", "-V"}, version},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (auto a : c.argv) shown += std::string(a) + " ";
        auto outcome = parse(c.argv);
        ASSERT_TRUE(std::holds_alternative<ParseExit>(outcome)) << shown;
        EXPECT_EQ(std::get<ParseExit>(outcome), c.expected) << shown;
    }
    // The text must be the same when asked for directly as when it arrives through --help.
    EXPECT_EQ(help_text(), kHelp);
}

// A spot is the index of the argument, with the program name as 0, and the offset of the value
// within it. In "--url u --api-key=k" the key is in argument 3, after the 10 characters of
// "--api-key=", which gives {3, 10}. With the value in an argument of its own the offset is 0.
TEST(ParseArgs, ReportsWhereTheApiKeyValueLives) {
    struct Case {
        std::vector<std::string_view> argv;
        std::optional<ArgSpot> spot;
    };
    const std::vector<Case> cases = {
        {{}, std::nullopt},
        {{"--url", "u"}, std::nullopt},
        {{"--api-key", "k"}, ArgSpot{2, 0}},
        {{"--url", "u", "--api-key=k"}, ArgSpot{3, 10}},
        {{"--api-key="}, ArgSpot{1, 10}},
    };
    for (const auto& c : cases) {
        auto outcome = parse(c.argv);
        ASSERT_TRUE(std::holds_alternative<ParsedArgs>(outcome));
        EXPECT_EQ(std::get<ParsedArgs>(outcome).api_key_spot, c.spot) << c.argv.size();
    }
}

// Each character from the offset on becomes an "x", so the length stays the same: the 9 letters of
// "topsecret" give 9, and offset 10 leaves "--api-key=" standing before the 7 that replace
// "hunter2".
TEST(BlankArgument, OverwritesOnlyTheValueInPlace) {
    // Arrays, not pointers to literals, because the call writes into this memory and string
    // literals must not be modified.
    char prog[] = "vornel";
    char flag[] = "--api-key";
    char key[] = "topsecret";
    char joined[] = "--api-key=hunter2";
    char* argv[] = {prog, flag, key, joined, nullptr};

    blank_argument(argv, ArgSpot{2, 0});
    blank_argument(argv, ArgSpot{3, 10});
    EXPECT_STREQ(argv[1], "--api-key");
    EXPECT_STREQ(argv[2], "xxxxxxxxx");
    EXPECT_STREQ(argv[3], "--api-key=xxxxxxx");
    EXPECT_EQ(argv[2], key);  // the same memory, not a new string
}

// Runs parse_args_or_exit in a child whose standard output is `out_path` and whose standard
// error is a pipe; gives the child's exit status (-1 if it did not exit) and what it wrote to
// standard error.
std::pair<int, std::string> parse_or_exit_in_child(std::vector<std::string> argv_text, const char* out_path) {
    int err_pipe[2];
    if (::pipe(err_pipe) != 0) return {-1, "pipe failed"};
    std::fflush(nullptr);  // nothing buffered here may be written twice by the child
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Opened without O_CREAT, so the path has to exist already.
        const int out = ::open(out_path, O_WRONLY);
        // The parser's own statuses in these tests are 0, 1 and 2, so 99 marks a failed setup.
        // _exit skips the exit handlers and buffers that the child inherited from the test
        // program.
        if (out < 0 || ::dup2(out, STDOUT_FILENO) < 0 || ::dup2(err_pipe[1], STDERR_FILENO) < 0) ::_exit(99);
        // The pointers refer to the strings in argv_text, which must stay alive and unchanged in
        // size during the call. The closing null is not part of the count: for "vornel --help" the
        // vector has 3 elements and the call gets 2.
        std::vector<char*> argv;
        for (auto& arg : argv_text) argv.push_back(arg.data());
        argv.push_back(nullptr);
        (void)parse_args_or_exit(static_cast<int>(argv.size()) - 1, argv.data());
        ::_exit(98);  // not reached: help and version end the process
    }
    ::close(err_pipe[1]);
    std::string err;
    char chunk[256];
    // read returns 0 only once no process holds the write end, which is why the parent closed its
    // copy first; otherwise this loop would never finish. Reading before waitpid also keeps a
    // child with much to say from blocking on a full pipe.
    for (ssize_t n; (n = ::read(err_pipe[0], chunk, sizeof chunk)) > 0;) err.append(chunk, std::size_t(n));
    ::close(err_pipe[0]);
    int status = 0;
    // The test for a failed fork comes first, since waitpid with -1 would wait for any child at
    // all. A child ended by a signal has no exit status and also gives -1.
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return {-1, err};
    return {WEXITSTATUS(status), err};
}

// On Linux each write to /dev/full fails with "No space left on device", so the failure can be
// provoked without filling a disk. The status is 1, apart from the 2 of a usage error.
TEST(ParseArgsOrExit, HelpOrVersionThatCannotBeWrittenIsAFailure) {
    for (const char* flag : {"--help", "--version"}) {
        SCOPED_TRACE(flag);
        const auto [status, err] = parse_or_exit_in_child({"vornel", flag}, "/dev/full");
        EXPECT_EQ(status, 1);
        EXPECT_EQ(err, "Error: cannot write to standard output: No space left on device\n");
        // The same flag written where it can go still succeeds quietly.
        const auto [fine_status, fine_err] = parse_or_exit_in_child({"vornel", flag}, "/dev/null");
        EXPECT_EQ(fine_status, 0);
        EXPECT_EQ(fine_err, "");
    }
}

// The score is the mean of three shares: matches over the length of each text, and matches left
// after subtracting transpositions. Equal characters match only within a window of half the longer
// length minus one. For "urll" and "url" 3 characters match, giving 3/4, 1 and 1. For "martha" and
// "marhta" all 6 match with one swapped pair, so the last share is 5/6.
TEST(JaroSimilarity, MatchesTheCommonParsersFigures) {
    struct Case {
        std::u32string_view a, b;
        double expected;
    };
    // The texts hold code points, so "é" counts as one character and not as its two UTF-8 bytes;
    // one match against "éé" gives shares of 1, 0.5 and 1.
    const std::vector<Case> cases = {
        {U"", U"", 1.0},
        {U"", U"url", 0.0},
        {U"u", U"u", 1.0},
        {U"u", U"x", 0.0},
        {U"url", U"url", 1.0},
        {U"urll", U"url", (3.0 / 4 + 1 + 1) / 3},
        {U"hepl", U"help", (1 + 1 + 3.0 / 4) / 3},  // one out-of-order match counts as one transposition
        {U"martha", U"marhta", (1 + 1 + 5.0 / 6) / 3},
        {U"abc", U"xyz", 0.0},
        {U"ab", U"ba", 0.0},  // window 0: only same positions match
        {U"é", U"éé", (1.0 + 0.5 + 1) / 3},
    };
    // EXPECT_DOUBLE_EQ allows a few units in the last place, so the order in which the shares are
    // added does not matter.
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(jaro_similarity(c.a, c.b), c.expected)
            << std::string(c.a.begin(), c.a.end()) << " / " << std::string(c.b.begin(), c.b.end());
}

}  // namespace
}  // namespace vornel
