# SPDX-License-Identifier: GPL-3.0-or-later
"""The manager's life as a desktop program: a second start and the tray
during a long job, Exit in every state, the ending on SIGTERM, and a
desktop without a tray."""

import os
import signal
import time
import unittest

from common import YARD, YARD_RELAY_CLOCK, dismiss_messages
from harness import CONFIG, Scenario, wait_until

EXIT_SECONDS = 5


def depot(world):
    """The company with the group Depot holding Yard, a clock reached only
    through the relay: every job on it runs for more than 15 seconds."""
    world.start_clocks(YARD_RELAY_CLOCK)
    world.company("E2E Trading")
    group = world.add_group("Depot")
    world.add_clock(YARD, "Yard", group, 3)
    return group


def start_long_download(manager):
    manager.select("Depot")
    manager.click_entry("AttendSetting.xls")
    manager.wait_command_labels(lambda b: "Download" in b, "Download")
    manager.press_command("Download")
    wait_until("the Working... dialog", manager.working_dialogs, 10)


class LongJob(Scenario, unittest.TestCase):
    def test_second_start_and_tray_during_a_download(self):
        """A second start and a tray click while a download runs raise the
        job's dialog instead of opening another; when the job ends no
        Working... dialog is left, the window answers and SIGTERM ends
        the program."""
        world = self.world()
        depot(world)
        manager = world.start_manager()
        start_long_download(manager)

        second = world.spawn([CONFIG["manager"]], "second.log")
        self.assertEqual(second.wait(timeout=15), 0, "the second start did not hand over: " + world.log_text("second.log"))
        manager.tray_click()
        time.sleep(1.5)
        self.assertEqual(len(manager.working_dialogs()), 1, "Working... dialogs: %s" % manager.working_dialogs())
        self.assertEqual(manager.x_windows().count("Working..."), 1, "mapped windows: %s" % manager.x_windows())

        dismiss_messages(manager, timeout=90)
        self.assertNotIn("Working...", manager.x_windows(), "a Working... window is left on the screen")

        # The window answers: a click changes the selection and the bar.
        manager.select("E2E Trading")
        manager.wait_command_labels(lambda b: "Add Time Clock" in b and "New Group" in b, "the company's actions", 5)
        menu = manager.tray_menu()
        self.assertIn("Exit", menu.items())
        menu.close()

        manager.terminate()
        self.assertIsNotNone(manager.wait_exit(EXIT_SECONDS), "SIGTERM did not end the program")

    def test_sigterm_ends_the_program_in_every_state(self):
        """SIGTERM ends the program within a few seconds during a job, with
        a dialog open, and hidden and locked in the background."""
        world = self.world()
        depot(world)

        def dialog_open(manager):
            manager.select("Depot")
            manager.click_entry("AttendReport.xls")
            manager.press_command("Download")
            manager.wait_dialog("^Statistics$")

        def hidden_and_locked(manager):
            manager.close_window()
            wait_until("the window to go", lambda: manager.main_window() is None, 5)

        cases = [
            # the state, how it is reached, the manager password
            ("a job running", start_long_download, None),
            ("a dialog open", dialog_open, None),
            ("hidden and locked", hidden_and_locked, "secret"),
        ]
        for state, reach, password in cases:
            with self.subTest(state=state):
                if password:
                    world.set_manager_password(password)
                manager = world.start_manager(log_name="vodude2r-%s.log" % state.replace(" ", "-"))
                reach(manager)
                manager.terminate()
                status = manager.wait_exit(EXIT_SECONDS)
                if status is None:
                    os.kill(manager.pid, signal.SIGKILL)
                    manager.wait_exit(10)
                self.assertIsNotNone(status, "still running %d s after SIGTERM" % EXIT_SECONDS)


class Exit(Scenario, unittest.TestCase):
    def test_tray_exit_ends_the_program(self):
        """Exit in the tray menu ends the program with the window open,
        unlocked and locked (also in Chinese)."""
        cases = [
            # window language, manager password, the menu's Exit
            ("en", None, "Exit"),
            ("en", "secret", "Exit"),
            ("zh_CN", None, "退出(X)"),
        ]
        for lang, password, exit_item in cases:
            with self.subTest(lang=lang, locked=bool(password)):
                self.close_worlds()
                world = self.world(lang=lang)
                world.start_server()
                world.company("E2E Trading")
                if password:
                    world.set_manager_password(password)
                manager = world.start_manager()
                self.assertEqual(manager.locked(), bool(password))
                menu = manager.tray_menu()
                menu.choose(exit_item)
                status = manager.wait_exit(EXIT_SECONDS)
                self.assertIsNotNone(status, "the program runs on after Exit; its windows: %s" % manager.x_windows())
                self.assertEqual(status, 0)

    def test_without_a_tray_close_minimizes_and_the_window_offers_exit(self):
        """Without a tray, closing the window minimizes it (nothing hidden
        out of reach) and the header's menu offers Exit, which ends the
        program."""
        world = self.world(tray=False)
        world.start_server()
        world.company("E2E Trading")
        manager = world.start_manager()
        manager.close_window()
        wait_until("the window to be minimized", lambda: manager.window_state() != "Normal", 5)
        self.assertEqual(manager.window_state(), "Iconic", "closed without a tray, the window is not minimized")
        self.assertTrue(manager.running())

        world.x(["xdotool", "windowactivate", "--sync", manager.x_main_window()], check=False)
        wait_until("the window back", lambda: manager.window_state() == "Normal", 5)
        manager.wait_main_window()
        menu = manager.header_menu("Menu")
        self.assertIn("About Tabrox...", menu.items())
        menu.choose("Exit")
        self.assertEqual(manager.wait_exit(EXIT_SECONDS), 0, "Exit in the window's menu did not end the program")
