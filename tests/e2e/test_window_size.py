# SPDX-License-Identifier: GPL-3.0-or-later
"""The main window on small screens, its size and place kept between starts,
and the progress dialog placed over it after a second start: the real
program under a virtual display with openbox and the tint2 panel."""

import os
import re
import time
import unittest

import harness
from common import YARD, YARD_RELAY_CLOCK, dismiss_messages
from harness import CONFIG, Scenario, extents, wait_until

# Text 146 ("Download") in each language.
DOWNLOAD = {"en": "Download", "zh_CN": "从考勤机下载"}


def screen_world(scenario, screen, lang="en", tray=True):
    """A world whose virtual screen has the given size ("WxH")."""
    saved = harness.SCREEN
    harness.SCREEN = screen + "x24"
    try:
        return scenario.world(tray=tray, lang=lang)
    finally:
        harness.SCREEN = saved


def shots_folder(name):
    folder = os.path.join(CONFIG["artifacts"] or "/tmp", "window-size", name)
    os.makedirs(folder, exist_ok=True)
    return folder


def x_geometry(world, wid):
    """(x, y, width, height) of an X window's client area on the screen."""
    info = world.x(["xwininfo", "-id", wid], check=False)
    values = []
    for label in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height"):
        m = re.search(label + r":\s+(-?\d+)", info)
        if m is None:
            raise harness.E2EError("no %s of window %s: %s" % (label, wid, info))
        values.append(int(m.group(1)))
    return tuple(values)


def frame_extents(world, wid):
    """(left, right, top, bottom) of the frame the window manager drew
    around the window; None when it drew none."""
    out = world.x(["xprop", "-id", wid, "_NET_FRAME_EXTENTS"], check=False)
    m = re.search(r"=\s*(\d+),\s*(\d+),\s*(\d+),\s*(\d+)", out)
    return tuple(int(v) for v in m.groups()) if m else None


def framed_rect(world, wid):
    """The window with its frame: (x, y, width, height)."""
    x, y, w, h = x_geometry(world, wid)
    left, right, top, bottom = frame_extents(world, wid) or (0, 0, 0, 0)
    return (x - left, y - top, w + left + right, h + top + bottom)


def x_window(manager, title):
    out = manager.world.x(
        ["xdotool", "search", "--onlyvisible", "--pid", str(manager.pid), "--name", "^%s$" % re.escape(title)],
        check=False,
    )
    ids = out.split()
    return ids[-1] if ids else None


def work_area(world):
    """(x, y, width, height) the window manager leaves to windows (the
    screen without the panel)."""
    out = world.x(["xprop", "-root", "_NET_WORKAREA"], check=False)
    m = re.search(r"=\s*(-?\d+),\s*(-?\d+),\s*(\d+),\s*(\d+)", out)
    if m is None:
        raise harness.E2EError("the window manager tells no work area: " + out)
    return tuple(int(v) for v in m.groups())


def inside(inner, outer):
    x, y, w, h = inner
    ox, oy, ow, oh = outer
    return x >= ox and y >= oy and x + w <= ox + ow and y + h <= oy + oh


def close_to_tray(manager, attempts=3):
    """Closes the window as the window manager's close does; a key that
    reached the window before it had the focus is pressed again."""
    for attempt in range(attempts):
        manager.close_window()
        try:
            wait_until("the window hidden", lambda: manager.window_state() == "Withdrawn", 3)
            return
        except harness.E2EError:
            if attempt == attempts - 1:
                raise


def organization(world):
    world.start_server()
    world.company("E2E Trading")
    group = world.add_group("Sales")
    world.add_clock("00000001-000000A1", "Front", group, 1)
    world.add_clock("00000002-000000A2", "Gate", group, 2)


class SmallScreens(Scenario, unittest.TestCase):
    def test_window_fits_small_screens(self):
        """At 1280x720 and at 1093x614 (1366x768 at 125 %), in English and
        Chinese, the window with its frame lies within the work area left by
        the panel, and every button of the command bar is shown whole
        inside it."""
        for screen in ("1280x720", "1093x614"):
            for lang in ("en", "zh_CN"):
                with self.subTest(screen=screen, lang=lang):
                    self.close_worlds()
                    world = screen_world(self, screen, lang)
                    organization(world)
                    manager = world.start_manager()
                    wid = manager.x_main_window()
                    area = work_area(world)
                    wait_until("a frame around the window", lambda: frame_extents(world, wid), 5)
                    frame = framed_rect(world, wid)
                    self.assertTrue(inside(frame, area), "window %s is not within the work area %s" % (frame, area))
                    client = x_geometry(world, wid)
                    # The company's actions make the longest bar.
                    manager.select("E2E Trading")
                    buttons = wait_until("the command bar", manager.command_bar, 5)
                    for b in buttons:
                        box = extents(b)
                        self.assertTrue(
                            inside(box, client),
                            "command %r at %s is cut off by the window %s" % (harness.name(b), box, client),
                        )
                    world.screenshot(os.path.join(shots_folder("small-screens"), "%s-%s.png" % (screen, lang)))


def net_state(world, wid):
    return world.x(["xprop", "-id", wid, "_NET_WM_STATE"], check=False)


def maximized(world, wid):
    state = net_state(world, wid)
    return "_NET_WM_STATE_MAXIMIZED_VERT" in state and "_NET_WM_STATE_MAXIMIZED_HORZ" in state


def toggle_maximized(world, wid):
    """Double-clicks the title bar, as a user maximizes and restores."""
    x, y, w, _ = framed_rect(world, wid)
    world.click(x + w // 2, y + 8, double=True)


def state_file(world):
    return os.path.join(world.root, "config", "vodude2r", "window-state")


def read_state(world):
    try:
        with open(state_file(world), encoding="utf-8") as f:
            return dict(line.strip().split("=", 1) for line in f if "=" in line and not line.startswith("#"))
    except FileNotFoundError:
        return {}


class KeptPlace(Scenario, unittest.TestCase):
    def test_size_and_place_are_kept_across_a_restart(self):
        """A window moved and resized comes back the same after the program
        ended and started again; a maximized one comes back maximized and
        restores to its size; a place off every screen is not used."""
        world = screen_world(self, "1280x800")
        organization(world)
        manager = world.start_manager()
        wid = manager.x_main_window()
        wait_until("a frame around the window", lambda: frame_extents(world, wid), 5)
        world.x(["xdotool", "windowsize", "--sync", wid, "900", "560"])
        world.x(["xdotool", "windowmove", "--sync", wid, "120", "90"])
        wait_until("the window resized", lambda: x_geometry(world, wid)[2:] == (900, 560), 5)
        placed = x_geometry(world, wid)
        # Written shortly after the change, without waiting for the end.
        wait_until("the place written", lambda: read_state(world).get("width") == "900", 5)
        manager.terminate()
        self.assertIsNotNone(manager.wait_exit(5))
        self.assertEqual(
            (int(read_state(world)["x"]), int(read_state(world)["y"])), placed[:2], "the place written at the end"
        )

        manager = world.start_manager(log_name="second.log")
        wid = manager.x_main_window()
        try:
            wait_until("the window placed as left", lambda: x_geometry(world, wid) == placed, 5)
        except harness.E2EError:
            self.fail("the window came back at %s, left at %s" % (x_geometry(world, wid), placed))
        world.screenshot(os.path.join(shots_folder("kept-place"), "restored.png"))

        toggle_maximized(world, wid)
        wait_until("the window maximized", lambda: maximized(world, wid), 5)
        wait_until("the maximized state written", lambda: read_state(world).get("maximized") == "1", 5)
        manager.terminate()
        self.assertIsNotNone(manager.wait_exit(5))

        manager = world.start_manager(log_name="third.log")
        wid = manager.x_main_window()
        wait_until("the window maximized again", lambda: maximized(world, wid), 5)
        world.screenshot(os.path.join(shots_folder("kept-place"), "maximized.png"))
        toggle_maximized(world, wid)
        try:
            wait_until("the window restored to its size", lambda: x_geometry(world, wid)[2:] == placed[2:], 5)
        except harness.E2EError:
            self.fail("restored to %s, left at %s" % (x_geometry(world, wid), placed))
        manager.terminate()
        self.assertIsNotNone(manager.wait_exit(5))

        # A place on a screen that is gone: the window manager places it.
        with open(state_file(world), encoding="utf-8") as f:
            text = f.read()
        text = re.sub(r"^x=.*$", "x=4000", text, flags=re.M)
        with open(state_file(world), "w", encoding="utf-8") as f:
            f.write(text)
        manager = world.start_manager(log_name="fourth.log")
        wid = manager.x_main_window()
        wait_until("a frame around the window", lambda: frame_extents(world, wid), 5)
        frame = framed_rect(world, wid)
        self.assertTrue(inside(frame, work_area(world)), "the window at %s is off the screen" % (frame,))
        self.assertEqual(x_geometry(world, wid)[2:], placed[2:], "the size is kept all the same")


class ProgressAfterSecondStart(Scenario, unittest.TestCase):
    def assert_centred_with_frame(self, world, manager, lang, shot):
        title = harness.WORKING_TITLE[lang]
        dialog = wait_until("the Working... window", lambda: x_window(manager, title), 10)
        wait_until("a frame around the Working... dialog", lambda: frame_extents(world, dialog), 5)
        main = framed_rect(world, manager.x_main_window())

        def centred():
            box = framed_rect(world, dialog)
            dx = box[0] + box[2] / 2 - (main[0] + main[2] / 2)
            dy = box[1] + box[3] / 2 - (main[1] + main[3] / 2)
            return abs(dx) <= 20 and abs(dy) <= 20

        try:
            wait_until("the dialog centred", centred, 5)
        except harness.E2EError:
            self.fail("the dialog %s is not centred over the window %s" % (framed_rect(world, dialog), main))
        # Still so a moment later (nothing moves it away again).
        time.sleep(1.0)
        world.screenshot(os.path.join(shots_folder("progress"), shot))
        self.assertTrue(centred(), "the dialog moved to %s" % (framed_rect(world, dialog),))
        self.assertIsNotNone(frame_extents(world, dialog), "the Working... dialog lost its frame")
        self.assertEqual(manager.x_windows().count(title), 1, "Working... windows: %s" % manager.x_windows())

    def test_progress_dialog_is_centred_with_a_frame(self):
        """The window closed to the tray and brought back by a second start;
        a download then shows its Working... dialog centred over the window
        with the window manager's frame, and a further second start during
        the download leaves it so (English and Chinese)."""
        for lang in ("en", "zh_CN"):
            with self.subTest(lang=lang):
                self.close_worlds()
                world = screen_world(self, "1280x800", lang)
                world.start_clocks(YARD_RELAY_CLOCK)
                world.company("E2E Trading")
                group = world.add_group("Depot")
                world.add_clock(YARD, "Yard", group, 3)
                manager = world.start_manager()
                manager.wait_tray_icon()
                close_to_tray(manager)
                second = world.spawn([CONFIG["manager"]], "second.log")
                self.assertEqual(second.wait(timeout=15), 0, world.log_text("second.log"))
                wait_until("the window back", lambda: manager.window_state() == "Normal", 5)
                manager.wait_main_window()

                manager.select("Depot")
                manager.click_entry("AttendSetting.xls")
                manager.wait_command_labels(lambda b: DOWNLOAD[lang] in b, "Download")
                manager.press_command(DOWNLOAD[lang])
                wait_until("the Working... dialog", manager.working_dialogs, 10)
                self.assert_centred_with_frame(world, manager, lang, "after-second-start-%s.png" % lang)

                third = world.spawn([CONFIG["manager"]], "third.log")
                self.assertEqual(third.wait(timeout=15), 0, world.log_text("third.log"))
                self.assert_centred_with_frame(world, manager, lang, "second-start-during-job-%s.png" % lang)
                dismiss_messages(manager, timeout=90)


if __name__ == "__main__":
    unittest.main()
