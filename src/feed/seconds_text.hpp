#pragma once
// A span as the feed's failure texts give it: seconds with their fraction ("20.000000 s").

#include <chrono>
#include <string>

namespace vornel {

inline std::string seconds_text(std::chrono::nanoseconds span) {
    return std::to_string(std::chrono::duration<double>(span).count()) + " s";
}

}  // namespace vornel
