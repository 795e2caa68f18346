// Program entry: run, report a failure as "Error: <cause>" with status 1, and end
// without waiting for the feed task's threads.
#include <cstdio>
#include <cstdlib>

#include "app/run.hpp"

int main(int argc, char** argv) {
    const vornel::Result<int> outcome = vornel::run(argc, argv);
    int status = 1;
    if (outcome) {
        status = *outcome;
    } else {
        (void)std::fprintf(stderr, "Error: %s\n", outcome.error().text.c_str());
    }
    // Nothing is left to report a failed write to.
    (void)std::fflush(stdout);
    (void)std::fflush(stderr);
    std::_Exit(status);
}
