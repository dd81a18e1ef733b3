# SPDX-License-Identifier: GPL-3.0-or-later
"""The main window's work on the clocks and the report folders, as an office
administrator meets it: the real program under a virtual display, driven
with the mouse and keys, against the stand-in server and simulated clocks."""

import os
import re
import time
import unittest
import urllib.parse

import xlrd
import xlwt

from common import (
    FRONT,
    GATE,
    clock_marks,
    dismiss_messages,
    finish_job,
    messages,
    office,
    question,
    skew_clock,
    time_offset,
    written,
)
from harness import CONFIG, Scenario, find_all, name, pump, tree_label, wait_until


def first_employee(path):
    """(row, ID) of the first employee row of an employee workbook."""
    sheet = xlrd.open_workbook(path).sheet_by_index(0)
    for r in range(sheet.nrows):
        if sheet.cell_type(r, 0) == xlrd.XL_CELL_NUMBER:
            return r, int(sheet.cell_value(r, 0))
    raise AssertionError("no employee in " + path)


def employee_row(path, employee):
    sheet = xlrd.open_workbook(path).sheet_by_index(0)
    for r in range(sheet.nrows):
        if sheet.cell_type(r, 0) == xlrd.XL_CELL_NUMBER and int(sheet.cell_value(r, 0)) == employee:
            return [str(sheet.cell_value(r, c)) for c in range(sheet.ncols)]
    raise AssertionError("no employee %d in %s" % (employee, path))


def rename_employee(path, row, new_name):
    """Saves the workbook again as another spreadsheet program would, with
    one employee's name changed."""
    sheet = xlrd.open_workbook(path).sheet_by_index(0)
    out = xlwt.Workbook(encoding="utf-8")
    copy = out.add_sheet(sheet.name)
    for r in range(sheet.nrows):
        for c in range(sheet.ncols):
            if sheet.cell_type(r, c) != xlrd.XL_CELL_EMPTY:
                copy.write(r, c, new_name if (r, c) == (row, 1) else sheet.cell_value(r, c))
    out.save(path)


def answer_yes_if_asked(manager, timeout=15.0):
    """Answers Yes when the action asks (before its job or within it);
    returns once it has asked, told something or ended without asking."""
    saw_job = False
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        pump()
        asked = [d for d in manager.dialogs() if "Yes" in d.buttons()]
        if asked:
            asked[0].press("Yes")
            asked[0].wait_closed()
            return
        if messages(manager):
            return
        if manager.working_dialogs():
            saw_job = True
        elif saw_job:
            return
        time.sleep(0.1)
    raise AssertionError("the action neither asked nor started a job within %.0f s" % timeout)


class CommandBar(Scenario, unittest.TestCase):
    def test_bar_follows_each_download_and_reclick(self):
        """After each kind of download the command bar offers what the
        entry's file now allows; a click on the group that is already
        selected brings the group's own actions back."""
        world = self.world()
        group = office(world)
        manager = world.start_manager()
        manager.select("Office")
        manager.wait_command_labels(lambda b: "Download All Reports" in b, "the group's actions")

        cases = [
            # entry, question answered before the job, offered after, not offered after
            ("EnrollInfo.xls", None, {"Synchronize", "Open in Tabro"}, {"Download"}),
            ("AttendSetting.xls", None, {"Download", "Upload", "Open in Tabro"}, set()),
            ("ManagementLog.xls", None, {"Download", "Open in Tabro"}, {"Upload"}),
            ("AttendReport.xls", "Statistics", {"Download", "Open in Tabro"}, {"Upload"}),
            ("ShiftSetting.xls", "Shift Settings", {"Download", "Upload", "Open in Tabro"}, set()),
        ]
        for entry, asked, offered, not_offered in cases:
            with self.subTest(entry=entry):
                manager.click_entry(entry)
                manager.wait_command_labels(
                    lambda b: "Open in Tabro" not in b and ("Download" in b or "Synchronize" in b),
                    entry + "'s actions before its download",
                )
                done = written(os.path.join(world.report_folder("group", group), entry))
                manager.press_command("Download")
                if asked:
                    manager.wait_dialog("^" + asked + "$").press("OK")
                finish_job(manager, done)
                manager.wait_command_labels(
                    lambda b: offered <= set(b) and not (not_offered & set(b)),
                    "the bar of %s after its download (%s, without %s)" % (entry, sorted(offered), sorted(not_offered)),
                    timeout=5,
                )
                menu = manager.entry_menu(entry)
                items = menu.items()
                menu.close()
                self.assertTrue(offered <= set(items) and not (not_offered & set(items)), "its menu offers %s" % items)

        # The click meant for "Download All Reports" must not hit an entry's action.
        manager.select("Office")
        manager.wait_command_labels(
            lambda b: "Download All Reports" in b and not {"Synchronize", "Upload", "Download"} & set(b),
            "the group's actions after a click on the selected group",
            timeout=5,
        )


class ReportFolders(Scenario, unittest.TestCase):
    def test_removal_moves_the_folder_to_the_trash(self):
        """Removing a clock or a group names its report folder in the
        confirmation and moves the folder, with the user's own file in it,
        to the desktop trash, where a file manager can restore it."""
        world = self.world()
        group = office(world)
        cases = [
            # tree node, its folder, the action of its context menu
            ("Gate", world.report_folder("clock", GATE), "Remove Time Clock"),
            ("Office", world.report_folder("group", group), "Remove Group"),
        ]
        for _, folder, _ in cases:
            os.makedirs(folder)
            with open(os.path.join(folder, "my notes.txt"), "w") as f:
                f.write("the user's own file\n")
        manager = world.start_manager()
        trash = os.path.join(world.data_home, "Trash")

        for node, folder, action in cases:
            with self.subTest(node=node):
                manager.node_menu(node).choose(action)
                box = question(manager, re.escape(os.path.basename(folder)))
                box.press("Yes")
                box.wait_closed()
                wait_until(node + " gone from the tree", lambda: node not in self.tree_names(manager), 5)
                self.assertFalse(os.path.exists(folder), "the folder is still there")
                kept = [
                    f
                    for f in os.listdir(os.path.join(trash, "files"))
                    if f.startswith(os.path.basename(folder))
                    and os.path.exists(os.path.join(trash, "files", f, "my notes.txt"))
                ]
                self.assertEqual(len(kept), 1, "the user's file is not in the trash: %s" % os.listdir(trash))
                with open(os.path.join(trash, "info", kept[0] + ".trashinfo")) as f:
                    info = f.read()
                self.assertIn("[Trash Info]", info)
                path = urllib.parse.unquote(re.search(r"^Path=(.*)$", info, re.M).group(1))
                self.assertEqual(os.path.realpath(path), os.path.realpath(folder))
                self.assertRegex(info, r"(?m)^DeletionDate=\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d$")

    @staticmethod
    def tree_names(manager):
        return [tree_label(name(c)) for c in find_all(manager.tree(), "table cell")]


class WritingToClocks(Scenario, unittest.TestCase):
    def test_upload_and_synchronize_ask_first(self):
        """Upload and Synchronize name the workbook and the clocks before
        writing; No writes nothing to any clock, Yes tells per clock what
        was done."""
        world = self.world()
        group = office(world)
        folder = world.report_folder("group", group)
        world.cli("download", "attend-setting", "--node", "group:%d" % group, "--quiet")
        world.cli("download", "enroll-info", "--node", "group:%d" % group, "--quiet")
        enroll = os.path.join(folder, "EnrollInfo.xls")
        row, _ = first_employee(enroll)
        rename_employee(enroll, row, "Zeno")
        manager = world.start_manager()
        manager.select("Office")

        for entry, action in (("AttendSetting.xls", "Upload"), ("EnrollInfo.xls", "Synchronize")):
            with self.subTest(action=action):
                before = clock_marks(world, FRONT, GATE)
                manager.click_entry(entry)
                manager.wait_command_labels(lambda b: action in b, entry + "'s " + action)
                manager.press_command(action)
                box = question(manager, re.escape(entry), r"\b2 (time )?clocks\b", "Office")
                box.press("No")
                box.wait_closed()
                told = dismiss_messages(manager)
                self.assertEqual(clock_marks(world, FRONT, GATE), before, "a clock was written after No")
                self.assertFalse([t for t in told if re.search(r"(?i)error", t)], "No ends in an error: %s" % told)

        before = clock_marks(world, FRONT, GATE)
        manager.press_command("Synchronize")
        question(manager, r"EnrollInfo\.xls").press("Yes")
        told = "\n".join(finish_job(manager))
        for clock in ("Front door", "Gate"):
            self.assertIn(clock, told, "the result names every clock written")
        self.assertNotEqual(clock_marks(world, FRONT, GATE), before, "Yes wrote nothing")

    def test_unedited_employee_workbook_changes_no_clock(self):
        """Two clocks hold the same user IDs with other names: the merged
        workbook lists the differences, and synchronizing it unedited
        writes nothing to either clock."""
        world = self.world()
        group = office(world)
        folder = world.report_folder("group", group)
        enroll = os.path.join(folder, "EnrollInfo.xls")
        world.cli("download", "enroll-info", "--node", "group:%d" % group, "--quiet")
        manager = world.start_manager()
        manager.select("Office")
        manager.click_entry("EnrollInfo.xls")

        before = clock_marks(world, FRONT, GATE)
        manager.wait_command_labels(lambda b: "Synchronize" in b, "Synchronize")
        manager.press_command("Synchronize")
        answer_yes_if_asked(manager)
        dismiss_messages(manager, timeout=60)
        self.assertEqual(clock_marks(world, FRONT, GATE), before, "an unedited workbook changed a clock")

        # What Gate alone holds for the first employee is listed in the
        # merged row, which shows Front door's values.
        world.cli("download", "enroll-info", "--node", "clock:" + GATE, "--quiet")
        _, employee = first_employee(enroll)
        gate_name = employee_row(os.path.join(world.report_folder("clock", GATE), "EnrollInfo.xls"), employee)[1]
        merged = employee_row(enroll, employee)
        self.assertNotEqual(merged[1], gate_name, "the seeds no longer give conflicting names")
        self.assertTrue(any(gate_name in cell for cell in merged[2:]), "the conflict is not listed: %s" % merged)


class JobOutcomes(Scenario, unittest.TestCase):
    def test_skipped_clock_is_named(self):
        """A clock skipped at the password prompt is named, with the
        reason, when the job ends."""
        world = self.world()
        # Gate's clock wants 1234; the store holds 9999.
        group = office(world, clocks=("id=%s,seed=1,users=6,days=5" % FRONT, "id=%s,machine=2,seed=2,users=6,days=5,password=1234" % GATE), gate_password=9999)
        manager = world.start_manager()
        manager.select("Office")
        manager.click_entry("AttendSetting.xls")
        done = written(os.path.join(world.report_folder("group", group), "AttendSetting.xls"))
        manager.press_command("Download")
        prompt = manager.wait_dialog("^Communication Password$", timeout=30)
        self.assertIn("Gate", prompt.text())
        prompt.press("Cancel")
        told = "\n".join(finish_job(manager, done))
        self.assertRegex(told, r"Gate", "no message names the skipped clock")
        self.assertRegex(told, r"(?i)password", "the message does not say why Gate was skipped")
        self.assertNotRegex(told, r"Front door", "a clock that was read is named as skipped")

    def test_open_without_a_file_opener_says_so(self):
        """With no program to open files, Open in Tabro, Enter on an entry
        and Open Folder show a message naming the path."""
        world = self.world()
        group = office(world)
        world.cli("download", "management-log", "--node", "group:%d" % group, "--quiet")
        folder = world.report_folder("group", group)
        workbook = os.path.join(folder, "ManagementLog.xls")
        nothing = os.path.join(world.root, "no-openers")
        os.makedirs(nothing)
        manager = world.start_manager(env={"PATH": nothing, "BROWSER": "", "DEFAULT_BROWSER": ""})
        manager.select("Office")

        cases = [
            ("Open in Tabro", lambda: manager.press_command("Open in Tabro"), workbook),
            ("Enter", lambda: world.key("Return"), workbook),
            ("Open Folder", lambda: manager.press_command("Open Folder"), folder),
        ]
        for label, act, path in cases:
            with self.subTest(action=label):
                manager.click_entry("ManagementLog.xls")
                manager.wait_command_labels(lambda b: "Open in Tabro" in b, "the workbook's actions")
                act()
                box = manager.wait_dialog(text=re.escape(path), timeout=8)
                box.press(box.buttons()[0])
                box.wait_closed()


    def test_start_failure_is_shown(self):
        """A start over an unreadable store (a folder where the file should
        be) tells why in a message box as well as on standard error."""
        world = self.world()
        folder = os.path.join(world.root, "a folder")
        os.makedirs(folder)
        manager = world.start_manager(wait=False, env={"VODUDE2R_STORE": folder})
        box = wait_until(
            "a message box about the store",
            lambda: [w for w in manager.windows() if w.buttons() and not find_all(w.node, "tree", visible=False)],
            15,
        )[0]
        told = box.text().strip()
        self.assertTrue(told, "the box says nothing")
        first = told.splitlines()[0][:40]
        wait_until("the reason on standard error", lambda: first in manager.log(), 5)
        box.press(box.buttons()[0])


class SynchronizeTime(Scenario, unittest.TestCase):
    def test_group_and_company_menus_set_every_clock(self):
        """Synchronize Time on a group's and on the company's context menu
        sets every clock under the node and tells per clock what was set."""
        world = self.world()
        three_hours = 3 * 3600
        office(world, prepare=lambda: [skew_clock(world, uid, three_hours) for uid in (FRONT, GATE)])
        manager = world.start_manager()

        def keyboard_menu(node):
            manager.select(node)
            return manager.keyboard_menu("Menu")

        # The group's menu by the mouse, the company's by the keyboard.
        for node, open_menu in (("Office", manager.node_menu), ("E2E Trading", keyboard_menu)):
            with self.subTest(node=node):
                open_menu(node).choose("Synchronize Time")
                answer_yes_if_asked(manager)
                told = "\n".join(dismiss_messages(manager, timeout=60))
                for clock in ("Front door", "Gate"):
                    self.assertIn(clock, told, "the result does not name " + clock)
                    self.assertLess(abs(time_offset(world, {"Front door": FRONT, "Gate": GATE}[clock])), 600)


class PunchArchive(Scenario, unittest.TestCase):
    def test_export_punches_of_a_group(self):
        """A download keeps the clocks' punches in the archive; "Export
        punches..." on the group's menu asks for the period, then for the
        file, and writes what the command line exports of the same period."""
        world = self.world()
        group = office(world)
        manager = world.start_manager()
        manager.select("Office")
        manager.click_entry("AttendReport.xls")
        done = written(os.path.join(world.report_folder("group", group), "AttendReport.xls"))
        manager.press_command("Download")
        manager.wait_dialog("^Statistics$").press("OK")
        finish_job(manager, done)

        # What the command line exports of the period the dialog offers.
        today = time.strftime("%Y-%m-%d")
        first = time.strftime("%Y-%m-01")
        expected = os.path.join(world.root, "cli.csv")
        cli = world.cli("archive", "export", "--from", first, "--to", today, "--node", "group:%d" % group,
                        "--format", "csv", "--bom", "--output", expected, check=False)

        target = os.path.join(world.documents, "punches for payroll.csv")
        exported = written(target)
        manager.node_menu("Office").choose("Export punches...")
        manager.wait_dialog("^Export punches$").press("OK")
        manager.wait_dialog(r"^Export punches\.\.\.$")
        # The save dialog starts in its file name field, "punches.csv" selected.
        world.x(["xdotool", "type", "--clearmodifiers", "--delay", "20", target])
        world.key("Return")
        if cli.returncode != 0:
            # Early in a month nobody may have punched yet (a weekend): both
            # say why and write nothing.
            self.assertIn("Nothing is archived", cli.stderr)
            told = "\n".join(dismiss_messages(manager, timeout=30))
            self.assertIn("Nothing is archived", told)
            self.assertFalse(os.path.exists(target))
            return
        told = "\n".join(dismiss_messages(manager, exported, timeout=30))
        count = re.search(r"(\d+) punch(?:es)? exported to (.*)\.", told)
        self.assertTrue(count, "the window says %r" % told)
        self.assertEqual(count.group(2), target)
        with open(target, "rb") as mine, open(expected, "rb") as theirs:
            csv = mine.read()
            self.assertEqual(csv, theirs.read())
        lines = csv.decode("utf-8-sig").splitlines()
        self.assertEqual(len(lines) - 1, int(count.group(1)))
        # The download kept the clocks' punches (of any day: on the first of
        # the month the period may hold none yet).
        stats = world.cli("archive", "stats").stdout
        self.assertRegex(stats, r"\b[1-9]\d* punches, ", stats)
        self.assertTrue(csv.startswith(b"\xef\xbb\xbf"), "spreadsheet CSV starts with a byte order mark")

    def test_export_in_chinese_can_be_canceled(self):
        """The Chinese window offers the export on the company's menu, with a
        Chinese save dialog; canceled, nothing is written and nothing is said."""
        world = self.world(lang="zh_CN")
        office(world)
        manager = world.start_manager()
        manager.node_menu("E2E Trading").choose("导出打卡记录...")
        manager.wait_dialog("^导出打卡记录$").press("确定")
        save = manager.wait_dialog(r"^导出打卡记录\.\.\.$")
        world.screenshot(os.path.join(world.logs, "export-zh.png"))
        # Qt's own dialog speaks the window's language too.
        self.assertTrue(any(b.startswith("保存") for b in save.buttons()), save.buttons())
        world.key("Escape")
        save.wait_closed()
        time.sleep(1)
        self.assertEqual(messages(manager), [])
        self.assertFalse(manager.working_dialogs())

    def test_settings_set_how_many_earlier_workbooks_are_kept(self):
        """The Settings dialog sets how many earlier copies of each
        workbook the History folders keep, as the command line does."""
        world = self.world()
        office(world)
        manager = world.start_manager()
        world.click_node(manager.header_button("Settings"))
        settings = manager.wait_dialog("^Settings$")
        world.key("alt+w", "ctrl+a")
        world.x(["xdotool", "type", "--clearmodifiers", "3"])
        settings.press("OK")
        settings.wait_closed()
        self.assertIn("history keep:  3\n", world.cli("settings", "show").stdout)

    def test_settings_refuse_what_the_command_line_refuses(self):
        """The dialog and the command line apply settings by the same rules:
        a port out of range is refused with the same words in both, and
        nothing is saved; a port the command line set shows in the dialog."""
        for lang, title, ok, cancel in (("en", "Settings", "OK", "Cancel"), ("zh_CN", "设置", "确定", "取消")):
            with self.subTest(lang=lang):
                world = self.world(lang=lang)
                office(world)
                refused = world.cli("settings", "set", "--port", "70000", check=False)
                self.assertEqual(refused.returncode, 1, refused.stderr)
                world.cli("settings", "set", "--port", "4100")
                manager = world.start_manager()
                world.click_node(manager.header_button(title))
                settings = manager.wait_dialog("^%s$" % title)
                port = find_all(settings.node, "text", r"^P2P (Server Port|服务器端口)")
                self.assertEqual([p.get_text(0, -1) for p in port], ["4100"])
                world.key("alt+p", "ctrl+a")
                world.x(["xdotool", "type", "--clearmodifiers", "70000"])
                settings.press(ok)
                box = wait_until("the refusal", lambda: messages(manager) or None)[0]
                # Kept beside the failures' evidence, to be looked at.
                looks = os.path.join(CONFIG["artifacts"], "looks")
                os.makedirs(looks, exist_ok=True)
                world.screenshot(os.path.join(looks, "settings-port-%s.png" % lang))
                self.assertIn("65535", box.text())
                self.assertIn(box.text().strip(), refused.stderr)
                box.press(box.buttons()[0])
                box.wait_closed()
                self.assertTrue(settings.is_open(), "a refusal keeps the dialog open")
                settings.press(cancel)
                settings.wait_closed()
                self.assertIn("port:          4100\n", world.cli("settings", "show").stdout)
                self.close_worlds()
