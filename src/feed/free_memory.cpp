#include "feed/free_memory.hpp"

#include <malloc.h>

namespace vornel {

void return_free_memory() { ::malloc_trim(0); }

}  // namespace vornel
