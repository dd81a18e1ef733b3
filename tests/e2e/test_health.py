# SPDX-License-Identifier: GPL-3.0-or-later
"""The clocks' health in the window: a clock that needs attention carries a
badge, and so do its group and the company; a screen reader reads it in the
tree items' descriptions, the tooltip and the detail line under the reports
say why, and the desktop is told once a day."""

import os
import time
import unittest

import harness
from common import FRONT, GATE_CLOCK, YARD, dismiss_messages, finish_job, office, written
from harness import Scenario, wait_until

# The employee workbook by language.
ENROLL = {"en": "EnrollInfo.xls", "zh_CN": "员工信息表.xls"}
# What the window says, by language.
SAYS = {
    "en": {
        "attention": "Needs attention: ",
        "one": "1 clock needs attention.",
        "none": "No clock needs attention.",
        "full": "Nearly full: users 95 %",
        "capacity": "Capacity: users 950/1000",
        "unique": "Unique ID: " + FRONT,
    },
    "zh_CN": {
        "attention": "需要注意：",
        "one": "1 台考勤机需要注意。",
        "none": "没有需要注意的考勤机。",
        "full": "容量将满：用户 95 %",
        "capacity": "容量：用户 950/1000",
        "unique": "唯一 ID：" + FRONT,
    },
}
# 950 of the M640's 1000 user slots: above the default 90 %.
FULL_FRONT_CLOCK = "id=%s,seed=1,users=950,days=5" % FRONT


def screenshot_path(name):
    return os.path.join(harness.CONFIG["artifacts"], "health", name)


class NotificationService:
    """A stand-in for the desktop's notification service on the run's
    session bus: it answers as a server without markup does and keeps what
    it was asked to show."""

    XML = """
    <node>
      <interface name="org.freedesktop.Notifications">
        <method name="GetCapabilities"><arg direction="out" type="as"/></method>
        <method name="Notify">
          <arg direction="in" type="s"/><arg direction="in" type="u"/><arg direction="in" type="s"/>
          <arg direction="in" type="s"/><arg direction="in" type="s"/><arg direction="in" type="as"/>
          <arg direction="in" type="a{sv}"/><arg direction="in" type="i"/>
          <arg direction="out" type="u"/>
        </method>
        <method name="CloseNotification"><arg direction="in" type="u"/></method>
        <method name="GetServerInformation">
          <arg direction="out" type="s"/><arg direction="out" type="s"/>
          <arg direction="out" type="s"/><arg direction="out" type="s"/>
        </method>
      </interface>
    </node>"""

    def __init__(self):
        from gi.repository import Gio, GLib

        self.Gio, self.GLib = Gio, GLib
        self.shown = []  # (app name, summary, body, hints)
        self.connection = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        info = Gio.DBusNodeInfo.new_for_xml(self.XML).interfaces[0]
        self.registration = self.connection.register_object(
            "/org/freedesktop/Notifications", info, self._call, None, None
        )
        self.owned = []
        self.name = Gio.bus_own_name_on_connection(
            self.connection,
            "org.freedesktop.Notifications",
            Gio.BusNameOwnerFlags.NONE,
            lambda *a: self.owned.append(True),
            None,
        )
        wait_until("the notification service's name", lambda: self.owned, 10)

    def _call(self, connection, sender, path, interface, method, args, invocation):
        GLib = self.GLib
        if method == "GetCapabilities":
            invocation.return_value(GLib.Variant("(as)", (["body"],)))
        elif method == "Notify":
            app, _, _, summary, body, _, hints, _ = args.unpack()
            self.shown.append((app, summary, body, hints))
            invocation.return_value(GLib.Variant("(u)", (len(self.shown),)))
        elif method == "GetServerInformation":
            invocation.return_value(GLib.Variant("(ssss)", ("stand-in", "e2e", "1", "1.2")))
        else:
            invocation.return_value(None)

    def close(self):
        self.Gio.bus_unown_name(self.name)
        self.connection.unregister_object(self.registration)


class ClockHealth(Scenario, unittest.TestCase):
    def check_nearly_full_clock(self, lang):
        says = SAYS[lang]
        world = self.world(lang=lang)
        office(world, clocks=(FULL_FRONT_CLOCK, GATE_CLOCK))
        manager = world.start_manager()
        self.assertNotIn(says["attention"], manager.tree_description("Front door"))
        self.assertEqual(manager.tree_description("Office"), says["none"])

        # The employee workbook of Front door, double-clicked while missing.
        manager.select("Front door")
        done = written(os.path.join(world.report_folder("clock", FRONT), ENROLL[lang]))
        manager.click_entry("EnrollInfo.xls", double=True)
        finish_job(manager, done)

        description = wait_until(
            "Front door to need attention",
            lambda: (lambda d: says["attention"] in d and d)(manager.tree_description("Front door")),
            5,
        )
        self.assertIn(says["full"], description)
        self.assertEqual(manager.tree_description("Office"), says["one"])
        self.assertEqual(manager.tree_description("E2E Trading"), says["one"])
        self.assertNotIn(says["attention"], manager.tree_description("Gate"))
        self.assertIn(says["full"], manager.health_line())

        # The tooltip of the clock names it and says why, with the numbers.
        tip = manager.hover_tooltip("Front door")
        for part in ("Front door", says["unique"], "! " + says["full"], says["capacity"]):
            self.assertIn(part, tip)
        world.screenshot(screenshot_path("nearly-full-%s.png" % lang))
        dismiss_messages(manager, timeout=5, settle=0.5)

    def test_a_nearly_full_clock_is_marked_in_english(self):
        """After the employee download of a clock holding 950 users, the
        clock, its group and the company need attention, and the clock's
        tooltip and the detail line say that its user table is nearly full."""
        self.check_nearly_full_clock("en")

    def test_a_nearly_full_clock_is_marked_in_chinese(self):
        """The same in the Chinese window."""
        self.check_nearly_full_clock("zh_CN")

    def test_failed_scheduled_download_is_marked_and_told_once(self):
        """A clock the server does not know, whose scheduled download (run
        by the command line) failed before the window started: its badge
        and cause show at start, the desktop's notification service is told
        once, and a second start tells nothing more."""
        world = self.world()
        world.start_clocks("id=%s,seed=1,users=6,days=5" % FRONT)
        world.company("E2E Trading")
        group = world.add_group("Office")
        world.add_clock(FRONT, "Front door", group, 1)
        world.add_clock(YARD, "Yard", group, 3)  # no simulated clock behind it
        world.cli("download", "all", "--scheduled", "--answer", "ignore", "--quiet", check=False, timeout=180)
        service = NotificationService()
        self.addCleanup(service.close)

        manager = world.start_manager()
        description = manager.tree_description("Yard")
        self.assertIn("Needs attention: The last scheduled download failed", description)
        self.assertNotIn("Needs attention", manager.tree_description("Front door"))
        self.assertEqual(manager.tree_description("Office"), "1 clock needs attention.")
        manager.select("Yard")
        wait_until(
            "the detail line of Yard",
            lambda: manager.health_line().startswith("The last scheduled download failed"),
            5,
        )
        wait_until("a notification", lambda: service.shown, 10)
        app, summary, body, hints = service.shown[0]
        self.assertEqual(summary, "Yard")
        self.assertTrue(body.startswith("The last scheduled download failed: "), body)
        self.assertEqual(app, harness.APP_TITLE["en"])
        self.assertEqual(hints.get("desktop-entry"), "vodude2r")
        world.screenshot(screenshot_path("scheduled-failed-en.png"))

        # The cause stays, the notice was given today.
        manager.terminate()
        self.assertIsNotNone(manager.wait_exit(10), "the manager did not end")
        again = world.start_manager(log_name="vodude2r-2.log")
        wait_until("Yard's badge again", lambda: "Needs attention" in again.tree_description("Yard"), 10)
        end = time.monotonic() + 4
        while time.monotonic() < end:
            harness.pump()
            time.sleep(0.1)
        self.assertEqual(len(service.shown), 1, "told again: %s" % service.shown[1:])


if __name__ == "__main__":
    unittest.main()
