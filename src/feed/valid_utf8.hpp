#pragma once
// Whether bytes are well-formed UTF-8 (RFC 3629): a yes/no check that repairs nothing.
#include <string_view>

namespace vornel {

bool valid_utf8(std::string_view text);

}  // namespace vornel
