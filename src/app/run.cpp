#include "app/run.hpp"

#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>
#include <system_error>

#include "app/args.hpp"
#include "app/feed_choice.hpp"
#include "app/main_loop.hpp"
#include "app/runtime.hpp"
#include "feed/free_memory.hpp"
#include "term/input_reader.hpp"
#include "term/probe.hpp"
#include "term/signals.hpp"
#include "term/surface.hpp"
#include "term/terminal.hpp"

namespace vornel {
namespace {

// The terminal comes back before the failure is reported on the ordinary screen.
Error restore_then(Error error) {
    (void)term::close_full_screen();
    return error;
}

}  // namespace

Result<int> run(int argc, char** argv) {
    // The API key is about to be copied into the URL, buffers and messages: no core file
    // may hold it, and no other process of the user may read it through ptrace or
    // /proc/PID/mem (root owns this process's /proc files from now on).
    if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0)
        return fail(std::string("cannot protect the process memory: ") + std::generic_category().message(errno));

    set_memory_return_thresholds();

    Result<std::unique_ptr<Runtime>> built = build_runtime();
    if (!built) return built.error();
    // Never destroyed: at quit a worker may be stuck in a name lookup or a handshake,
    // and the process ends without waiting for it.
    Runtime& runtime = *built.value().release();

    const Args args = parse_args_or_exit(argc, argv);

    // A closed output pipe then fails a write (reported, terminal restored) instead of
    // killing the process with the terminal still raw.
    if (std::signal(SIGPIPE, SIG_IGN) == SIG_ERR)
        return fail(std::string("cannot ignore SIGPIPE: ") + std::generic_category().message(errno));
    if (Status s = term::install_signal_handlers(); !s) return s.error();
    if (Status s = term::open_full_screen(); !s) return restore_then(s.error());

    term::Surface surface;
    term::InputReader input;
    // Learnt once, before the first frame; keys typed meanwhile go to the input.
    const term::ProbeResult probed =
        term::probe_terminal(STDIN_FILENO, STDOUT_FILENO, term::TerminalEnvironment::of_process());
    surface.set_profile(probed.profile);
    input.push_input(probed.input);
    AppHandle app = make_app_handle(args.max_rows);
    start_feed(runtime.io, app, choose_feed(args));

    const Result<LoopEnd> end = run_main_loop(*app, LoopIo{surface, input, term::terminal_size});
    if (!end) return restore_then(end.error());

    const Status closed = term::close_full_screen();
    if (*end == LoopEnd::QuitSignal) return signal_quit_status(term::quit_signal());  // nobody is left to read a failure
    if (!closed) return closed.error();
    return 0;
}

}  // namespace vornel
