/*
 * Decides whether a client may go on, by taking a key from a request target or a JSON line and
 * comparing it with the configured one. Both checks end in api_keys_equal, where hashing gives
 * keys of any length the same size to compare. Nothing is kept between calls.
 */
#include "auth.hpp"

#include <array>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <boost/url/parse.hpp>
#include <nlohmann/json.hpp>

namespace vornel::sim {
namespace {

using Digest = std::array<unsigned char, 32>;

Digest sha256(std::string_view text) {
    Digest digest{};
    unsigned int size = 0;
    if (EVP_Digest(text.data(), text.size(), digest.data(), &size, EVP_sha256(), nullptr) != 1) {
        // Without a digest nothing can be compared: make this side differ from any key.
        digest.fill(0);
        digest[0] = 1;
    }
    return digest;
}

}  // namespace

std::optional<std::string> request_api_key(std::string_view target) {
    auto parsed = boost::urls::parse_origin_form(target);
    if (!parsed) return std::nullopt;
    boost::urls::encoding_opts literal_plus;
    // By default the library decodes "+" as a space, which would turn the key "a+b" into "a b".
    literal_plus.space_as_plus = false;
    for (const auto& param : parsed->params(literal_plus)) {
        // "?api_key" without "=" counts as present but empty. The first match wins; later
        // duplicates are ignored.
        if (param.key == "api_key") return param.has_value ? param.value : std::string{};
    }
    return std::nullopt;
}

bool api_keys_equal(std::string_view expected, std::string_view given) {
    const Digest a = sha256(expected);
    const Digest b = sha256(given);
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

bool request_authorized(const std::optional<std::string>& configured_key, std::string_view target) {
    if (!configured_key) return true;
    const auto given = request_api_key(target);
    // Run the comparison even without a key, so a missing key costs the same time.
    const bool equal = api_keys_equal(*configured_key, given.value_or(std::string{}));
    // A missing key was compared as an empty string, so equality alone is not enough to pass.
    return given.has_value() && equal;
}

std::optional<std::string> auth_message_key(const std::string& line) {
    // With exceptions off, malformed input comes back as a discarded value.
    auto message = nlohmann::json::parse(line, nullptr, false);
    if (message.is_discarded() || !message.is_object()) return std::nullopt;
    auto action = message.find("action");
    auto key = message.find("api_key");
    if (action == message.end() || *action != "auth" || key == message.end() || !key->is_string()) {
        return std::nullopt;
    }
    return key->get<std::string>();
}

bool auth_message_accepted(const std::optional<std::string>& configured_key, const std::string& line) {
    const auto key = auth_message_key(line);
    // With no key configured, the line must still be an auth message with a string key, whatever
    // its value.
    return key && (!configured_key || api_keys_equal(*configured_key, *key));
}

}  // namespace vornel::sim
