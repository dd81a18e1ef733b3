# SPDX-License-Identifier: GPL-3.0-or-later
"""The window on a laptop's screen (1366x768 at 125 %: 1093x614 with the
panel), in English and Chinese: a place kept from a larger screen, every
Tab stop named and marked, Delete then Enter keeping the clock, a question
with a long list whose buttons stay on the screen, and a running job whose
progress dialog stays centred while the tray's menu opens and its Exit ends
the program."""

import os
import subprocess
import time
import unittest

import harness
from common import FRONT, GATE, YARD, YARD_RELAY_CLOCK, clock_marks, office
from harness import CONFIG, Scenario, extents, name, role, wait_until
from test_window import first_employee, rename_employee
from test_window_size import (
    frame_extents,
    framed_rect,
    inside,
    screen_world,
    work_area,
)

SCREEN = "1093x614"
DOCK = "00000009-000000A9"
EXIT_SECONDS = 5
# Forty employees with the same IDs and other names on the two clocks: the
# synchronization's question lists forty differences.
MANY_FRONT = "id=%s,seed=1,users=40,days=2" % FRONT
MANY_GATE = "id=%s,machine=2,seed=2,users=40,days=2" % GATE

# Text 107, the employee workbook's name, in each language.
ENROLL_FILE = {"en": "EnrollInfo.xls", "zh_CN": "员工信息表.xls"}
SAYS = {
    "en": {"yes": "Yes", "no": "No", "exit": "Exit", "show": "Show", "sync": "Synchronize", "download": "Download"},
    "zh_CN": {
        "yes": "是(Y)",
        "no": "否(N)",
        "exit": "退出(X)",
        "show": "显示(S)",
        "sync": "与考勤机同步",
        "download": "从考勤机下载",
    },
}


def shots(lang):
    folder = os.path.join(CONFIG["artifacts"] or "/tmp", "laptop")
    os.makedirs(folder, exist_ok=True)
    return lambda shot: os.path.join(folder, "%s-%s.png" % (shot, lang))


def region_digest(path, box):
    """A digest of the pixels of box (x, y, width, height) in a screenshot."""
    x, y, w, h = box
    out = subprocess.run(
        ["convert", path, "-crop", "%dx%d+%d+%d" % (w, h, x, y), "+repage", "-format", "%#", "info:"],
        capture_output=True,
        text=True,
        timeout=30,
    )
    return out.stdout.strip()


def named_window(world, manager, title):
    """The X id of the manager's shown window with exactly that title."""
    ids = world.x(["xdotool", "search", "--onlyvisible", "--pid", str(manager.pid), "--name", "."], check=False)
    for wid in ids.split():
        if world.x(["xdotool", "getwindowname", wid], check=False).strip() == title:
            return wid
    return None


class Laptop(Scenario, unittest.TestCase):
    def check_laptop(self, lang):
        says = SAYS[lang]
        shot = shots(lang)
        world = screen_world(self, SCREEN, lang)
        group = office(world, clocks=(MANY_FRONT, MANY_GATE, YARD_RELAY_CLOCK))
        depot = world.add_group("Warehouse")
        world.add_clock(YARD, "Yard", depot, 3)
        # Never started: a download of Warehouse waits at its question.
        world.add_clock(DOCK, "Dock", depot, 4)
        world.cli("download", "enroll-info", "--node", "group:%d" % group, "--quiet")
        enroll = os.path.join(world.report_folder("group", group), ENROLL_FILE[lang])
        row, _ = first_employee(enroll)
        rename_employee(enroll, row, "Zeno")
        # The place the window was left at on a 1366x768 screen.
        state = os.path.join(world.root, "config", "vodude2r", "window-state")
        os.makedirs(os.path.dirname(state), exist_ok=True)
        with open(state, "w", encoding="utf-8") as f:
            f.write("version=1\nx=300\ny=150\nwidth=1000\nheight=600\nmaximized=0\n")

        manager = world.start_manager()
        wid = manager.x_main_window()
        area = work_area(world)
        wait_until("a frame around the window", lambda: frame_extents(world, wid), 5)
        try:
            wait_until("the window within the work area", lambda: inside(framed_rect(world, wid), area), 5)
        except harness.E2EError:
            self.fail("the window %s stands out of the work area %s" % (framed_rect(world, wid), area))
        world.screenshot(shot("place"))

        # Every Tab stop is named and shows where the focus is: its pixels
        # change when the focus comes.
        manager.select("Gate")
        time.sleep(0.5)
        stops = []
        before = shot("tab-before")
        world.screenshot(before)
        for i in range(14):
            world.key("Tab")
            time.sleep(0.4)
            node = wait_until("a focused control", manager.focused_node, 3)
            stop = (role(node), name(node))
            if stops and stop == stops[0][0]:
                break
            picture = shot("tab-%02d" % i)
            world.screenshot(picture)
            stops.append((stop, extents(node), picture, before))
            before = picture
        self.assertGreaterEqual(len(stops), 6, stops)
        for (stop_role, stop_name), box, focused, unfocused in stops:
            self.assertTrue(stop_name, "a %s without a name takes the focus" % stop_role)
            self.assertNotIn(stop_role, ("filler", "panel", "scroll pane"), "a container takes the focus")
            self.assertNotEqual(
                region_digest(focused, box),
                region_digest(unfocused, box),
                "%s %r shows no focus mark (%s)" % (stop_role, stop_name, focused),
            )

        # Delete then Enter keeps the clock: No is the default.
        manager.select("Gate")
        world.key("Delete")
        box = wait_until(
            "the removal question", lambda: [d for d in manager.dialogs() if says["no"] in d.buttons()], 10
        )[0]
        world.key("Return")
        box.wait_closed()
        time.sleep(0.5)
        self.assertIsNotNone(manager.tree_row("Gate"), "Enter removed the clock")
        self.assertIn(GATE, world.cli("org", "list").stdout)

        # A question listing forty differences fits the screen: its buttons
        # can be clicked, the list scrolls.
        manager.select("Office")
        manager.click_entry("EnrollInfo.xls")
        manager.wait_command_labels(lambda b: says["sync"] in b, "Synchronize")
        marks = clock_marks(world, FRONT, GATE)
        manager.press_command(says["sync"])
        box = wait_until(
            "the synchronization's question",
            lambda: [d for d in manager.dialogs() if {says["yes"], says["no"]} <= set(d.buttons())],
            30,
        )[0]
        time.sleep(0.5)
        world.screenshot(shot("long-question"))
        for label in (says["yes"], says["no"]):
            button = extents(box.button(label))
            self.assertTrue(inside(button, area), "%s at %s is off the work area %s" % (label, button, area))
        lists = [d for d in harness.descendants(box.node) if role(d) == "text" and harness.showing(d)]
        self.assertTrue(lists, "the differences are not in a scrollable list: %s" % box.texts())
        box.press(says["no"])
        box.wait_closed()
        wait_until("the job to end", lambda: not manager.working_dialogs(), 30)
        self.assertEqual(clock_marks(world, FRONT, GATE), marks, "No wrote to a clock")

        # A job runs: its dialog is centred over the window and on the
        # screen, also after a tray click and a second start. It waits at
        # the question about the clock that does not answer.
        manager.select("Warehouse")
        manager.click_entry("AttendSetting.xls")
        manager.wait_command_labels(lambda b: says["download"] in b, "Download")
        manager.press_command(says["download"])
        title = harness.WORKING_TITLE[lang]
        self.assert_dialog_placed(world, manager, wid, title)
        wait_until("the question about Dock", lambda: [d for d in manager.dialogs() if len(d.buttons()) == 3], 30)
        manager.tray_click()
        time.sleep(0.5)
        self.assert_dialog_placed(world, manager, wid, title)
        second = world.spawn([CONFIG["manager"]], "second.log")
        self.assertEqual(second.wait(timeout=15), 0, world.log_text("second.log"))
        self.assert_dialog_placed(world, manager, wid, title)
        world.screenshot(shot("job-after-second-start"))
        self.assertEqual(manager.x_windows().count(title), 1, manager.x_windows())

        # The tray's menu opens while the job runs and asks; Exit ends the
        # program.
        self.assertTrue(manager.working_dialogs(), "the job ended before the tray's menu was tried")
        menu = manager.tray_menu()
        self.assertTrue({says["show"], says["exit"]} <= set(menu.items()), menu.items())
        world.screenshot(shot("tray-menu-during-job"))
        menu.choose(says["exit"])
        status = manager.wait_exit(EXIT_SECONDS)
        self.assertIsNotNone(status, "the program runs on after Exit during a job: %s" % manager.x_windows())
        self.assertEqual(status, 0)

    def assert_dialog_placed(self, world, manager, wid, title):
        dialog = wait_until("the Working... window", lambda: named_window(world, manager, title), 10)
        wait_until("a frame around the Working... dialog", lambda: frame_extents(world, dialog), 5)
        area = work_area(world)

        def placed():
            main = framed_rect(world, wid)
            box = framed_rect(world, dialog)
            dx = box[0] + box[2] / 2 - (main[0] + main[2] / 2)
            dy = box[1] + box[3] / 2 - (main[1] + main[3] / 2)
            return abs(dx) <= 20 and abs(dy) <= 20 and inside(box, area)

        try:
            wait_until("the dialog centred on the screen", placed, 5)
        except harness.E2EError:
            ids = world.x(["xdotool", "search", "--onlyvisible", "--pid", str(manager.pid), "--name", "."], check=False)
            seen = [(w, world.x(["xdotool", "getwindowname", w], check=False).strip(), framed_rect(world, w)) for w in ids.split()]
            self.fail(
                "the dialog %s is not centred over the window %s within %s; windows %s"
                % (framed_rect(world, dialog), framed_rect(world, wid), area, seen)
            )

    def test_laptop_screen_in_english(self):
        self.check_laptop("en")

    def test_laptop_screen_in_chinese(self):
        self.check_laptop("zh_CN")


if __name__ == "__main__":
    unittest.main()
