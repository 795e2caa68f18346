/*
 * Words a failed system call with the standard library's generic category text for its errno
 * value.
 */
#include "term/os_error.hpp"

#include <string>
#include <system_error>

namespace vornel::term {

Error os_error(std::string_view what, int err) {
    return fail(std::string(what) + ": " + std::generic_category().message(err) + " (os error " + std::to_string(err) + ")");
}

}  // namespace vornel::term
