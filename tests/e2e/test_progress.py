# SPDX-License-Identifier: GPL-3.0-or-later
"""The progress of a slow fetch says what it is doing. One clock of the
group sits behind a lossy, distant link (the simulator's loss and delay:
5 % of the datagrams lost, 40 ms each way); while the window downloads the
group's management log, the working dialog names that clock, the table it
reads and how far it is, and the words change as the fetch goes on. The
command line says the same on standard error."""

import os
import re
import shutil
import subprocess
import time
import unittest

import harness
from common import FRONT, FRONT_CLOCK, finish_job, written
from harness import Scenario, wait_until

FAR = "00000004-000000A4"
# Every exchange waits for the 80 ms round trip and now and then for a lost
# datagram to be sent again: a fetch of some seconds, where a clean one takes
# a fraction of one.
FAR_CLOCK = "id=%s,machine=4,seed=4,users=20,days=5,loss=5,delay=40" % FAR

SAYS = {
    "en": {
        "far": "Far gate",
        "workbook": "ManagementLog.xls",
        # "Far gate: 51 of 1,000 user records"
        "counted": r"^Far gate: ([\d,]+) of ([\d,]+) (user records|user names|management records)$",
    },
    "zh_CN": {
        "far": "远端大门",
        "workbook": "管理记录表.xls",
        # "远端大门：已读取用户记录 51 / 1,000 条"
        "counted": r"^远端大门：已读取(用户记录|用户姓名|管理记录) ([\d,]+) / ([\d,]+) 条$",
    },
}


def screenshot_path(name):
    return os.path.join(harness.CONFIG["artifacts"], "progress", name)


def organization(world, lang):
    """Office with Front door (near) and the far clock; returns the group."""
    world.start_clocks(FRONT_CLOCK, FAR_CLOCK)
    world.company("E2E Trading")
    group = world.add_group("Office")
    world.add_clock(FRONT, "Front door", group, 1)
    world.add_clock(FAR, SAYS[lang]["far"], group, 4)
    return group


def forget_caches(world):
    """The next fetch reads every chunk from the clocks again."""
    shutil.rmtree(os.path.join(world.env["XDG_CACHE_HOME"], "vodude2r"), ignore_errors=True)


class SlowFetch(Scenario, unittest.TestCase):
    def check_window(self, lang):
        says = SAYS[lang]
        world = self.world(lang=lang)
        group = organization(world, lang)
        manager = world.start_manager()
        manager.select("Office")
        done = written(os.path.join(world.report_folder("group", group), says["workbook"]))
        manager.click_entry("ManagementLog.xls", double=True)

        # What the dialog says, every change of it, until the job ends.
        seen = []
        shots = []
        end = time.monotonic() + 90
        while time.monotonic() < end:
            harness.pump()
            dialogs = manager.working_dialogs()
            if not dialogs:
                if seen:
                    break
                time.sleep(0.05)
                continue
            texts = [t for t in dialogs[0].texts() if t.strip()]
            counted = [t for t in texts if re.match(says["counted"], t)]
            if counted and (not seen or seen[-1] != counted[0]):
                seen.append(counted[0])
                # The first count and a later one, as the user sees them.
                if len(shots) < 2 and (not shots or len(seen) >= 3):
                    shot = screenshot_path("working-%s-%d.png" % (lang, len(shots) + 1))
                    world.screenshot(shot)
                    shots.append(shot)
            time.sleep(0.05)
        finish_job(manager, done)

        self.assertGreaterEqual(len(set(seen)), 2, "the dialog said only %s" % seen)
        self.assertEqual(len(shots), 2, "the counts did not move far enough: %s" % seen)
        return world, group

    def test_the_window_says_what_a_slow_fetch_reads_in_english(self):
        """The dialog's text names the far clock and its counts, and they
        move; afterwards the command line shows the same on standard
        error, a line when the words change or another tenth is done."""
        world, group = self.check_window("en")

        forget_caches(world)
        cli = subprocess.run(
            [harness.CONFIG["cli"], "download", "management-log", "--node", "group:%d" % group],
            env=world.env,
            stdin=subprocess.DEVNULL,
            capture_output=True,
            text=True,
            timeout=120,
        )
        self.assertEqual(cli.returncode, 0, cli.stderr)
        counted = [
            line.split("% ", 1)[1]
            for line in cli.stderr.splitlines()
            if "% " in line and re.match(SAYS["en"]["counted"], line.split("% ", 1)[1])
        ]
        self.assertGreaterEqual(len(set(counted)), 2, cli.stderr)

    def test_the_window_says_what_a_slow_fetch_reads_in_chinese(self):
        """The same in the Chinese window."""
        self.check_window("zh_CN")


if __name__ == "__main__":
    unittest.main()
