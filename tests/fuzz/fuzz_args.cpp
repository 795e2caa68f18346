// Command lines from arbitrary bytes (arguments separated by NUL): the parser gives
// settings or an exit, never a crash; its messages keep their fixed shape and the
// settings it gives read back the same when written out again.
#include <unicode/utf8.h>

#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "app/args.hpp"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

bool valid_utf8(std::string_view text) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int64_t>(text.size());
    for (std::int64_t i = 0; i < length;) {
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        if (c < 0) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string_view> args{"vornel"};
    for (std::size_t start = 0; start <= input.size();) {
        const std::size_t end = std::min(input.find('\0', start), input.size());
        args.push_back(input.substr(start, end - start));
        start = end + 1;
    }

    const auto outcome = vornel::parse_args(args);
    if (const auto* exit = std::get_if<vornel::ParseExit>(&outcome)) {
        if (exit->status == 0) {
            check(exit->out == vornel::help_text() || exit->out == "vornel 0.1.0\n");
            check(exit->err.empty());
        } else {
            check(exit->status == 2 && exit->out.empty());
            check(exit->err.starts_with("error: "));
            check(exit->err.ends_with("\n\nFor more information, try '--help'.\n"));
            check(valid_utf8(exit->err));  // bad bytes of an argument are shown replaced
        }
        return 0;
    }
    const auto& parsed = std::get<vornel::ParsedArgs>(outcome);
    check(parsed.args.api_key.has_value() == parsed.api_key_spot.has_value());
    if (parsed.api_key_spot) {
        const auto spot = *parsed.api_key_spot;
        check(spot.index < args.size() && spot.offset <= args[spot.index].size());
        check(args[spot.index].substr(spot.offset) == *parsed.args.api_key);
    }
    for (const auto* text : {&parsed.args.url, &parsed.args.protocol, &parsed.args.quic_url}) check(valid_utf8(*text));

    // The same settings written out in the plainest form read back the same.
    const std::string again[] = {"vornel",
                                 "--url=" + parsed.args.url,
                                 "--max-rows=" + std::to_string(parsed.args.max_rows),
                                 "--protocol=" + parsed.args.protocol,
                                 "--quic-url=" + parsed.args.quic_url,
                                 "--api-key=" + parsed.args.api_key.value_or("")};
    std::vector<std::string_view> again_views(std::begin(again), std::end(again));
    if (!parsed.args.api_key) again_views.pop_back();
    const auto reread = vornel::parse_args(again_views);
    const auto* settings = std::get_if<vornel::ParsedArgs>(&reread);
    check(settings != nullptr && settings->args == parsed.args);
    return 0;
}
