/*
 * Hands the UTF-8 check to simdjson, without copying the text.
 */
#include "feed/valid_utf8.hpp"

#include <simdjson.h>

namespace vornel {

bool valid_utf8(std::string_view text) { return simdjson::validate_utf8(text.data(), text.size()); }

}  // namespace vornel
