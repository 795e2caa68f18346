#pragma once
// The service's API key check, on both transports: over a WebSocket the key
// travels in the "api_key" query parameter of the request target, over QUIC
// in the auth message, {"action":"auth","api_key":"KEY"}.
#include <optional>
#include <string>
#include <string_view>

namespace vornel::sim {

// The percent-decoded value of the first "api_key" query parameter of a
// request target ("/path?query"); absent when there is none or the target is
// malformed. "+" stays "+": only percent-escapes are decoded.
std::optional<std::string> request_api_key(std::string_view target);

// Compares two keys in time that depends on neither of them (their SHA-256
// digests are compared in constant time), so a client cannot guess the key
// byte by byte or learn its length.
bool api_keys_equal(std::string_view expected, std::string_view given);

// True when a request with this target may go on: no key configured, or the
// target carries exactly the configured key.
bool request_authorized(const std::optional<std::string>& configured_key, std::string_view target);

// The key of a QUIC auth message line, if the line is one.
std::optional<std::string> auth_message_key(const std::string& line);

// True when a QUIC client that sent this auth line may go on: the line is an
// auth message, and it carries the configured key if one is configured.
bool auth_message_accepted(const std::optional<std::string>& configured_key, const std::string& line);

}  // namespace vornel::sim
