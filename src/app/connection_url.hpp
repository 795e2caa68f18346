#pragma once
// The WebSocket URL the feed task connects to: the configured URL with the API key.
#include <optional>
#include <string>
#include <string_view>

namespace vornel {

// Every byte that is not an unreserved URI character (ASCII letter, digit, "-", ".",
// "_", "~") as "%" and two upper-case hex digits; unreserved bytes unchanged.
std::string percent_encode_query_component(std::string_view text);

// `url` unchanged without a key; otherwise `url`, then "&" when `url` holds a "?"
// anywhere (else "?"), then "api_key=" and the percent-encoded key. An empty key
// still adds "api_key=".
std::string connection_url(std::string_view url, const std::optional<std::string>& api_key);

}  // namespace vornel
