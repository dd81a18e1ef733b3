#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Runs the end-to-end scenarios of the manager's window.

    run_e2e.py --build BUILD_DIR [--artifacts DIR] [SCENARIO ...]

SCENARIO names a test as unittest does (test_window.CommandBar or
test_window.CommandBar.test_bar_follows_downloads); without one every
scenario runs. Exit status 0 when all passed, 1 when one failed, 77 when no
X server can be started here (the suite is skipped).
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SKIP = 77
HERE = os.path.dirname(os.path.abspath(__file__))
NEEDED = ["openbox", "tint2", "xdotool", "xwininfo", "xprop", "import", "dbus-daemon"]


def can_start_x():
    """Whether a virtual X server starts here; the reason when it does not."""
    if shutil.which("Xvfb") is None:
        return "Xvfb is not installed (scripts/install-deps installs it)"
    read_fd, write_fd = os.pipe()
    try:
        xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-nolisten", "tcp", "-screen", "0", "64x64x24"],
            pass_fds=(write_fd,),
            stdout=subprocess.DEVNULL,
            stderr=subprocess.PIPE,
        )
    except OSError as e:
        return "Xvfb cannot be run: %s" % e
    os.close(write_fd)
    with os.fdopen(read_fd, "rb") as pipe:
        number = pipe.readline().strip()
    xvfb.kill()
    _, err = xvfb.communicate()
    if not number:
        return "Xvfb does not start: " + err.decode(errors="replace").strip()[-300:]
    return None


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", help="the build folder (the programs are found in it)")
    parser.add_argument("--manager", help="vodude2r")
    parser.add_argument("--cli", help="vodude2r-cli")
    parser.add_argument("--server", help="p2p-server")
    parser.add_argument("--clock-sim", help="clock-sim")
    parser.add_argument("--artifacts", help="where failing scenarios leave screenshots and logs")
    parser.add_argument("scenarios", nargs="*")
    args = parser.parse_args()

    build = os.path.abspath(args.build) if args.build else None
    paths = {
        "manager": args.manager or (build and os.path.join(build, "src/app/vodude2r")),
        "cli": args.cli or (build and os.path.join(build, "src/cli/vodude2r-cli")),
        "server": args.server or (build and os.path.join(build, "tools/p2p-server/p2p-server")),
        "clock_sim": args.clock_sim or (build and os.path.join(build, "tools/clock-sim/clock-sim")),
    }
    for key, path in paths.items():
        if not path or not os.access(path, os.X_OK):
            print("e2e: %s not found (%s); give --build or --%s" % (key, path, key.replace("_", "-")), file=sys.stderr)
            return 2

    reason = can_start_x()
    if reason:
        print("e2e: SKIPPED, no X server can be started: " + reason, file=sys.stderr)
        return SKIP
    missing = [p for p in NEEDED if shutil.which(p) is None]
    try:
        import gi

        gi.require_version("Atspi", "2.0")
    except (ImportError, ValueError):
        missing.append("python3-gi with gir1.2-atspi-2.0")
    if missing:
        print("e2e: missing %s; run scripts/install-deps" % ", ".join(missing), file=sys.stderr)
        return 1

    sys.path.insert(0, HERE)
    import harness

    harness.CONFIG.update(paths)
    artifacts = args.artifacts or os.path.join(build or tempfile.gettempdir(), "e2e-artifacts")
    harness.CONFIG["artifacts"] = os.path.abspath(artifacts)
    shutil.rmtree(harness.CONFIG["artifacts"], ignore_errors=True)

    bus_root = tempfile.mkdtemp(prefix="vodude2r-e2e-bus-")
    bus = harness.SessionBus(bus_root)
    try:
        loader = unittest.defaultTestLoader
        if args.scenarios:
            suite = loader.loadTestsFromNames(args.scenarios)
        else:
            suite = loader.discover(HERE, pattern="test_*.py", top_level_dir=HERE)
        result = unittest.TextTestRunner(verbosity=2, stream=sys.stdout).run(suite)
    finally:
        bus.close()
        shutil.rmtree(bus_root, ignore_errors=True)
    if not result.wasSuccessful():
        print("e2e: screenshots and logs of the failures are under " + harness.CONFIG["artifacts"])
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
