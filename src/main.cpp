// Program entry: run, report a failure as "Error: <cause>" with status 1, and end
// without waiting for the feed task's threads.
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "app/run.hpp"
#include "term/terminal.hpp"

int main(int argc, char** argv) {
    int status = 1;
    try {
        const vornel::Result<int> outcome = vornel::run(argc, argv);
        if (outcome) {
            status = *outcome;
        } else {
            (void)std::fprintf(stderr, "Error: %s\n", outcome.error().text.c_str());
        }
    } catch (const std::exception& e) {
        // Not a failure the program handles (memory exhausted, say): the terminal comes back
        // first, then the reason, as for any other failure.
        (void)vornel::term::close_full_screen();
        (void)std::fprintf(stderr, "Error: %s\n", e.what());
    } catch (...) {
        (void)vornel::term::close_full_screen();
        (void)std::fprintf(stderr, "Error: unexpected failure\n");
    }
    // Nothing is left to report a failed write to.
    (void)std::fflush(stdout);
    (void)std::fflush(stderr);
    std::_Exit(status);
}
