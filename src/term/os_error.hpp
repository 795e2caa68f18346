#pragma once
// The failure of a system call of the terminal layer: "<what>: <reason> (os error <n>)".
#include <string_view>

#include "result.hpp"

namespace vornel::term {

Error os_error(std::string_view what, int err);

}  // namespace vornel::term
