# SPDX-License-Identifier: GPL-3.0-or-later
"""The main window from the keyboard and through a screen reader's eyes:
the focus mark, the keys on the tree and the report entries, the command
bar's mnemonics, and the tree keeping its state when a clock is added."""

import os
import re
import time
import unittest

from common import office
from harness import CONFIG, REPORTS, Scenario, tree_label, wait_until

SAYS = {
    "en": {"online": ", online", "offline": ", offline", "no": "No", "yes": "Yes",
           "entry": r"^%s, (downloaded on \d|not downloaded)"},
    "zh_CN": {"online": "，在线", "offline": "，离线", "no": "否(N)", "yes": "是(Y)", "entry": r"^.+，.+"},
}
NEW_CLOCK = "00000009-000000A9"


def shots(lang):
    folder = os.path.join(CONFIG["artifacts"] or "/tmp", "keyboard")
    os.makedirs(folder, exist_ok=True)
    return lambda name: os.path.join(folder, "%s-%s.png" % (name, lang))


class Keyboard(Scenario, unittest.TestCase):
    def check_keyboard(self, lang):
        says = SAYS[lang]
        shot = shots(lang)
        world = self.world(lang=lang)
        office(world)
        manager = world.start_manager()

        # Screen readers hear the clocks' states and the entries' files.
        def online(label):
            return manager.tree_name(label) == label + says["online"]

        wait_until("both clocks online", lambda: online("Front door") and online("Gate"), 30)
        manager.select("Office")
        entries = wait_until("the report entries", lambda: len(manager.report_entries()) == 7 and manager.report_entries())
        for report, entry in zip(REPORTS, entries):
            if lang == "en":
                self.assertRegex(entry, says["entry"] % re.escape(report))
            else:
                self.assertRegex(entry, says["entry"])

        # Left collapses the group, Right opens it again.
        world.key("Left")
        wait_until("Office collapsed", lambda: not manager.tree_expanded("Office"), 5)
        world.key("Right")
        wait_until("Office expanded", lambda: manager.tree_expanded("Office"), 5)

        # A clock added through the dialog (Alt+T: "Add Time Clock"): the
        # group stays open and the other clocks stay online.
        world.key("alt+t")
        dialog = wait_until("the clock dialog", lambda: manager.dialogs() and manager.dialogs()[0])
        world.x(["xdotool", "type", "--clearmodifiers", "--delay", "20", "Dock"])
        world.key("Tab")
        world.x(["xdotool", "type", "--clearmodifiers", "--delay", "20", NEW_CLOCK])
        world.key("Return")
        dialog.wait_closed()
        wait_until("Dock in the tree", lambda: manager.tree_row("Dock"), 5)
        self.assertTrue(manager.tree_expanded("Office"), "the group closed")
        for label in ("Front door", "Gate"):
            self.assertEqual(manager.tree_name(label), label + says["online"], "turned grey after the edit")
        time.sleep(2.5)  # the next probes
        for label in ("Front door", "Gate"):
            self.assertEqual(manager.tree_name(label), label + says["online"])

        # Tab walks through the tree, the reports, the command bar and the
        # header's buttons, each with its mark.
        manager.select("Gate")
        seen = []
        for i in range(12):
            world.key("Tab")
            time.sleep(0.3)
            focus = manager.focused()
            seen.append(focus)
            if focus and focus[0] in ("list", "list item") and "list" not in [s[0] for s in seen[:-1] if s]:
                world.screenshot(shot("focus-reports"))
            if focus and focus[0] == "push button" and not any(s and s[0] == "push button" for s in seen[:-1]):
                world.screenshot(shot("focus-button"))
        roles = {s[0] for s in seen if s}
        self.assertTrue({"push button"} <= roles and roles & {"list", "list item"}, seen)
        manager.select("Gate")
        world.screenshot(shot("focus-tree"))

        # Shift+F10 opens the focused node's menu: what the bar offers and more.
        menu = manager.keyboard_menu("shift+F10")
        self.assertTrue(set(manager.command_labels()) <= set(menu.items()), (menu.items(), manager.command_labels()))
        world.screenshot(shot("menu"))
        menu.close()

        # F2 edits the clock.
        world.key("F2")
        edit = wait_until("the clock's dialog", lambda: manager.dialogs() and manager.dialogs()[0])
        self.assertGreaterEqual(len(edit.texts()), 5, edit)  # its fields' labels, not a message
        world.key("Escape")
        edit.wait_closed()

        # Delete asks first; No keeps the clock.
        world.key("Delete")
        box = wait_until("the removal question", lambda: [d for d in manager.dialogs() if says["no"] in d.buttons()])[0]
        self.assertIn(says["yes"], box.buttons())
        box.press(says["no"])
        box.wait_closed()
        self.assertIn("Gate", [tree_label(n) for n in [manager.tree_name("Gate")]])
        self.assertEqual(manager.tree_name("Gate"), "Gate" + says["online"])

    def test_keyboard_and_screen_reader_in_english(self):
        self.check_keyboard("en")

    def test_keyboard_and_screen_reader_in_chinese(self):
        self.check_keyboard("zh_CN")


if __name__ == "__main__":
    unittest.main()
