"""`cmake --install` of this build into a temporary DESTDIR under a chosen prefix: the exact
installed tree, the installed programs running, and both manual pages rendered with every
groff warning on and their OPTIONS sections listing the same options as --help."""

import glob
import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from harness import run_tests  # noqa: E402

CMAKE = os.environ.get("CMAKE_COMMAND", "cmake")
BUILD_DIR = os.environ["VORNEL_BUILD_DIR"]
SOURCE_DIR = os.environ["VORNEL_SOURCE_DIR"]
PREFIX = "/opt/vornel-test"  # not the default, so a rule that ignores --prefix shows
PROGRAMS = ("vornel", "scanner-sim")
MAN_SECTIONS = {
    "vornel": ["NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "KEYS", "EXIT STATUS", "ENVIRONMENT",
               "FILES", "SECURITY", "EXAMPLES", "SEE ALSO"],
    "scanner-sim": ["NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "CHAOS", "SCENARIO FILES", "EXIT STATUS",
                    "ENVIRONMENT", "FILES", "SECURITY", "EXAMPLES", "SEE ALSO"],
}

destdir = tempfile.mkdtemp(prefix="vornel-install-")
root = destdir + PREFIX


def installed(*parts):
    return os.path.join(root, *parts)


def run(command, env=None):
    full_env = {k: v for k, v in os.environ.items() if k != "MAN_KEEP_FORMATTING"}
    return subprocess.run(command, capture_output=True, text=True, timeout=120,
                          env={**full_env, **(env or {})})


def third_party_notices():
    """Licence notices of third_party/, as paths relative to the source tree."""
    found = []
    for pattern in ("COPYING*", "LICENSE*"):
        found += glob.glob(os.path.join(SOURCE_DIR, "third_party", "*", pattern))
    return sorted(os.path.relpath(p, SOURCE_DIR) for p in found)


def install():
    done = run([CMAKE, "--install", BUILD_DIR, "--prefix", PREFIX], env={"DESTDIR": destdir})
    assert done.returncode == 0, f"cmake --install failed:\n{done.stdout}\n{done.stderr}"


def test_installed_tree_is_exactly_programs_pages_and_documents():
    expected = {f"bin/{p}" for p in PROGRAMS}
    expected |= {f"share/man/man1/{p}.1.gz" for p in PROGRAMS}
    expected |= {"share/doc/vornel/README.md", "share/doc/vornel/copyright", "share/doc/vornel/changelog.gz"}
    expected |= {f"share/doc/vornel/{n}" for n in third_party_notices()}

    present = set()
    for dirpath, _, files in os.walk(destdir):
        for name in files:
            present.add(os.path.relpath(os.path.join(dirpath, name), root))
    outside = sorted(p for p in present if p.startswith(".."))
    assert not outside, f"installed outside the prefix: {outside}"
    assert present == expected, (f"missing: {sorted(expected - present)}; "
                                 f"not expected: {sorted(present - expected)}")

    for path in sorted(present):
        mode = stat.S_IMODE(os.stat(installed(path)).st_mode)
        want = 0o755 if path.startswith("bin/") else 0o644
        assert mode == want, f"{path}: mode {mode:o}, want {want:o}"
    for name in PROGRAMS:
        with open(installed("share", "man", "man1", f"{name}.1.gz"), "rb") as page:
            assert page.read(2) == b"\x1f\x8b", f"{name}.1.gz is not gzip data"


def test_copyright_names_vornel_and_holds_every_third_party_notice():
    with open(installed("share", "doc", "vornel", "copyright"), encoding="utf-8") as f:
        copyright_text = f.read()
    assert copyright_text.startswith("vornel 0.1.0\n"), copyright_text[:80]
    for notice in third_party_notices():
        assert f"\n{notice}:\n" in copyright_text, f"{notice} not named in the copyright file"
        with open(os.path.join(SOURCE_DIR, notice), encoding="utf-8", errors="replace") as f:
            for line in f.read().splitlines():
                if line.strip():
                    assert f"\n {line}\n" in copyright_text, f"{notice}: line missing: {line!r}"


def test_installed_programs_run():
    version = run([installed("bin", "vornel"), "--version"])
    assert (version.returncode, version.stdout) == (0, "vornel 0.1.0\n"), version
    sim_help = run([installed("bin", "scanner-sim"), "--help"])
    assert sim_help.returncode == 0 and sim_help.stdout.startswith("scanner-sim: "), sim_help


def render(name, locale, width=200):
    """The installed page rendered by man with every groff warning on ("w": groff's "all"
    leaves out undefined macros, strings and registers), as plain text."""
    if shutil.which("man") is None:
        raise AssertionError("man is not installed (package man-db)")
    page = installed("share", "man", "man1", f"{name}.1.gz")
    done = run(["man", "--warnings=w", "-l", page], env={"LC_ALL": locale, "MANWIDTH": str(width)})
    where = f"{name}(1), {locale}, {width} columns"
    assert done.returncode == 0, f"{where}: man exited {done.returncode}: {done.stderr}"
    assert done.stderr == "", f"{where}: warnings:\n{done.stderr}"
    return re.sub(r".\x08", "", done.stdout)  # drop any overstrike bold and underline


def sections(text):
    """Section name -> its lines, in page order."""
    found = {}
    current = None
    for line in text.splitlines():
        if re.match(r"^[A-Z][A-Z ]*$", line):
            current = line
            found[current] = []
        elif current is not None:
            found[current].append(line)
    return found


def test_man_pages_render_without_warnings_and_have_their_sections():
    for name in PROGRAMS:
        for locale in ("C", "C.UTF-8"):
            for width in (80, 200):
                names = list(sections(render(name, locale, width)))
                assert names == MAN_SECTIONS[name], f"{name}(1) sections: {names}"


# "-h, --help", "--url <URL>" in --help; "-h, --help", "--url URL" as tags in the page.
HELP_OPTION = re.compile(r"^\s+(?:(-\w), )?(--[a-z][a-z-]*)(?: <([A-Z_]+)>)?(?:\s|$)")
MAN_OPTION = re.compile(r"^ {7}(?:(-\w), )?(--[a-z][a-z-]*)(?: ([A-Z_]+))?$")


def test_man_options_match_help():
    for name in PROGRAMS:
        help_run = run([installed("bin", name), "--help"])
        assert help_run.returncode == 0, help_run
        from_help = [m.groups() for m in map(HELP_OPTION.match, help_run.stdout.splitlines()) if m]
        options_section = sections(render(name, "C"))["OPTIONS"]
        from_page = [m.groups() for m in map(MAN_OPTION.match, options_section) if m]
        assert from_help, f"no options found in {name} --help"
        assert from_page == from_help, f"{name}: man page options {from_page}\n --help options {from_help}"


if __name__ == "__main__":
    try:
        install()
        run_tests([
            test_installed_tree_is_exactly_programs_pages_and_documents,
            test_copyright_names_vornel_and_holds_every_third_party_notice,
            test_installed_programs_run,
            test_man_pages_render_without_warnings_and_have_their_sections,
            test_man_options_match_help,
        ])
    finally:
        shutil.rmtree(destdir, ignore_errors=True)
