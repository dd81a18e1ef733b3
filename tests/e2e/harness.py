# SPDX-License-Identifier: GPL-3.0-or-later
"""The world an end-to-end scenario runs in, and the hands and eyes that use it.

One session bus with the accessibility bus serves the whole run (the
accessibility library binds to one bus per process). Each scenario gets a
world of its own: a private home, store, documents and runtime folder, a
virtual X server with openbox and (unless the scenario asks for none) the
tint2 tray, the stand-in P2P server and simulated clocks on free loopback
ports, and the manager started over them.

What the user sees is read through the accessibility interface (Qt exposes
its widgets on the accessibility bus); what the user does goes through the X
server as real pointer and key events (xdotool).
"""

import contextlib
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

# Set by the runner: the programs under test and where failures leave files.
CONFIG = {
    "manager": None,
    "cli": None,
    "server": None,
    "clock_sim": None,
    "artifacts": None,
}

# The report entries in the order the window shows them.
REPORTS = [
    "EnrollInfo.xls",
    "AttendSetting.xls",
    "ShiftSetting.xls",
    "AttendReport.xls",
    "AbnormalReport.xls",
    "AttendRecord.xls",
    "ManagementLog.xls",
]
ENTRY_WIDTH, ENTRY_HEIGHT = 256, 64

SCREEN = "1280x800x24"
APP_TITLE = {"en": "Tabrox", "zh_CN": "M640 Zelo机考勤管理"}
WORKING_TITLE = {"en": "Working...", "zh_CN": "正在处理..."}


class E2EError(AssertionError):
    """A wait that ran out or a thing that could not be found."""


def wait_until(what, probe, timeout=10.0, interval=0.1):
    """Polls probe until it returns something true; returns that value."""
    end = time.monotonic() + timeout
    while True:
        pump()
        value = probe()
        if value:
            return value
        if time.monotonic() >= end:
            raise E2EError("gave up after %.0f s waiting for %s" % (timeout, what))
        time.sleep(interval)


def pump():
    """Lets the accessibility library take in the events that arrived."""
    context = GLib.MainContext.default()
    while context.iteration(False):
        pass


def wait_log(path, pattern, timeout=10.0):
    """Waits for a line of a log matching pattern; returns the match."""

    def probe():
        try:
            with open(path, encoding="utf-8", errors="replace") as f:
                return re.search(pattern, f.read(), re.M)
        except FileNotFoundError:
            return None

    return wait_until("%r in %s" % (pattern, path), probe, timeout)


# --------------------------------------------------------------------------
# The session bus shared by the run


class SessionBus:
    """A private session bus; the accessibility bus is started on it."""

    def __init__(self, root):
        self.root = root
        run = os.path.join(root, "run")
        os.makedirs(run, mode=0o700, exist_ok=True)
        env = dict(os.environ)
        # The accessibility bus launcher keeps its socket under these; it
        # needs no display (it is found through this bus).
        env.update(HOME=root, XDG_RUNTIME_DIR=run)
        for name in ("DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS"):
            env.pop(name, None)
        self.process = subprocess.Popen(
            ["dbus-daemon", "--session", "--nofork", "--print-address=1"],
            stdout=subprocess.PIPE,
            stderr=open(os.path.join(root, "dbus.log"), "w"),
            env=env,
            start_new_session=True,
        )
        self.address = self.process.stdout.readline().decode().strip()
        if not self.address:
            raise E2EError("the session bus did not start")
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = self.address
        Atspi.init()
        # Asking the desktop starts the accessibility bus and its registry,
        # so that every program started later finds them.

        def registry():
            try:
                return Atspi.get_desktop(0).get_child_count() >= 0
            except GLib.Error:
                return False

        wait_until("the accessibility registry", registry, 10)

    def close(self):
        stop_process(self.process)


def stop_process(process, sig=signal.SIGKILL):
    """Ends a child of ours and its process group (each starts its own)."""
    if process is None or process.poll() is not None:
        return
    try:
        os.killpg(process.pid, sig)
    except ProcessLookupError:
        pass
    try:
        process.wait(timeout=10)
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        process.wait()


# --------------------------------------------------------------------------
# Accessibility


def children(node):
    try:
        count = node.get_child_count()
    except GLib.Error:
        return []
    out = []
    for i in range(count):
        try:
            child = node.get_child_at_index(i)
        except GLib.Error:
            continue
        if child is not None:
            out.append(child)
    return out


def role(node):
    try:
        return node.get_role_name()
    except GLib.Error:
        return ""


def name(node):
    try:
        return node.get_name() or ""
    except GLib.Error:
        return ""


def showing(node):
    try:
        return node.get_state_set().contains(Atspi.StateType.SHOWING)
    except GLib.Error:
        return False


def extents(node):
    """(x, y, width, height) on the screen."""
    r = node.get_extents(Atspi.CoordType.SCREEN)
    return (r.x, r.y, r.width, r.height)


def descendants(node, depth=20):
    stack = [(node, 0)]
    while stack:
        current, level = stack.pop()
        yield current
        if level < depth:
            stack.extend((c, level + 1) for c in reversed(children(current)))


def find_all(node, role_name=None, name_pattern=None, visible=True):
    found = []
    for d in descendants(node):
        if role_name is not None and role(d) != role_name:
            continue
        if name_pattern is not None and not re.search(name_pattern, name(d)):
            continue
        if visible and not showing(d):
            continue
        found.append(d)
    return found


def texts(node):
    """Every label and text shown in a window, in tree order."""
    out = []
    for d in descendants(node):
        if role(d) in ("label", "static", "text", "paragraph") and showing(d):
            t = name(d)
            if not t:
                try:
                    t = d.get_text(0, -1) if d.get_text_iface() else ""
                except (GLib.Error, AttributeError):
                    t = ""
            if t:
                out.append(t)
    return out


def tree_label(text):
    """A tree node's name without the state a clock's name goes on with."""
    return re.sub(r"(, |，)(online|offline|在线|离线)$", "", text)


def strip_mnemonic(text):
    return text.replace("&&", "\0").replace("&", "").replace("\0", "&")


class Window:
    """A top-level window of the manager as the accessibility bus shows it."""

    def __init__(self, manager, node):
        self.manager = manager
        self.node = node

    @property
    def title(self):
        return name(self.node)

    def texts(self):
        return texts(self.node)

    def text(self):
        return "\n".join(self.texts())

    def buttons(self):
        return [strip_mnemonic(name(b)) for b in find_all(self.node, "push button") if name(b)]

    def button(self, label):
        for b in find_all(self.node, "push button"):
            if strip_mnemonic(name(b)) == label:
                return b
        raise E2EError("no button %r in %r (it has %s)" % (label, self.title, self.buttons()))

    def press(self, label):
        """Clicks a button of the window with the mouse."""
        self.manager.world.click_node(self.button(label))

    def is_open(self):
        return any(w.node == self.node for w in self.manager.windows())

    def wait_closed(self, timeout=10.0):
        wait_until("window %r to close" % self.title, lambda: not self.is_open(), timeout)

    def __repr__(self):
        return "<window %r: %s>" % (self.title, " | ".join(self.texts()))


class Menu:
    """A popup menu as the accessibility bus announced it."""

    def __init__(self, world, node):
        self.world = world
        self.node = node

    def items(self):
        return [strip_mnemonic(name(c)) for c in children(self.node) if role(c) == "menu item"]

    def item(self, label):
        for c in children(self.node):
            if role(c) == "menu item" and strip_mnemonic(name(c)) == label:
                return c
        return None

    def choose(self, label):
        item = self.item(label)
        if item is None:
            items = self.items()
            self.close()
            raise E2EError("the menu has no %r (it has %s)" % (label, items))
        self.world.click_node(item)

    def close(self):
        self.world.key("Escape")


# --------------------------------------------------------------------------
# The world of one scenario


def tray_rc():
    # A panel with nothing but the tray, icons large enough to hit.
    return (
        "panel_items = S\n"
        "panel_position = bottom center horizontal\n"
        "panel_size = 100% 40\n"
        "panel_monitor = all\n"
        "systray_padding = 4 4 8\n"
        "systray_icon_size = 32\n"
        "systray_sort = ascending\n"
        "autohide = 0\n"
        "wm_menu = 0\n"
        "panel_dock = 0\n"
        "strut_policy = follow_size\n"
    )


class World:
    def __init__(self, tray=True, lang="en"):
        self.lang = lang
        self.screen_size = tuple(int(v) for v in SCREEN.split("x")[:2])
        self.root = tempfile.mkdtemp(prefix="vodude2r-e2e-")
        self.processes = []
        self.port = None
        self.clock_port = None
        for sub in ("home", "config", "data", "cache", "logs", "clocks", "Documents"):
            os.makedirs(os.path.join(self.root, sub))
        os.makedirs(os.path.join(self.root, "run"), mode=0o700)
        self.documents = os.path.join(self.root, "Documents")
        self.data_home = os.path.join(self.root, "data")
        self.store = os.path.join(self.root, "config", "registry.reg")
        self.clock_dir = os.path.join(self.root, "clocks")
        self.logs = os.path.join(self.root, "logs")
        self.env = {
            k: v
            for k, v in os.environ.items()
            if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "VODUDE2R_COMM_PASSWORD")
            and not k.startswith("XDG_")
        }
        self.env.update(
            HOME=os.path.join(self.root, "home"),
            XDG_CONFIG_HOME=os.path.join(self.root, "config"),
            XDG_DATA_HOME=self.data_home,
            XDG_CACHE_HOME=os.path.join(self.root, "cache"),
            XDG_RUNTIME_DIR=os.path.join(self.root, "run"),
            VODUDE2R_STORE=self.store,
            VODUDE2R_DOCUMENTS_DIR=self.documents,
            VODUDE2R_INSTANCE="e2e%d%s" % (os.getpid(), os.path.basename(self.root)[-8:]),
            VODUDE2R_LANG=lang,
            QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1",
            QT_ACCESSIBILITY="1",
            LANG="C.UTF-8",
        )
        self.env.pop("LC_ALL", None)
        try:
            self._start_display()
            self._start_window_manager()
            if tray:
                self._start_tray()
        except BaseException:
            self.close()
            raise

    # -- processes

    def spawn(self, argv, log_name, env=None, stdin=subprocess.DEVNULL, **kw):
        log = open(os.path.join(self.logs, log_name), "ab")
        process = subprocess.Popen(
            argv, stdin=stdin, stdout=log, stderr=subprocess.STDOUT, env=env or self.env, start_new_session=True, **kw
        )
        log.close()
        self.processes.append(process)
        return process

    def log_text(self, log_name):
        try:
            with open(os.path.join(self.logs, log_name), encoding="utf-8", errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def _start_display(self):
        read_fd, write_fd = os.pipe()
        with open(os.path.join(self.logs, "xvfb.log"), "wb") as log:
            self.xvfb = subprocess.Popen(
                ["Xvfb", "-displayfd", str(write_fd), "-nolisten", "tcp", "-screen", "0", SCREEN],
                pass_fds=(write_fd,),
                stdout=subprocess.DEVNULL,
                stderr=log,
                start_new_session=True,
            )
        self.processes.append(self.xvfb)
        os.close(write_fd)
        number = b""
        with os.fdopen(read_fd, "rb") as pipe:
            while not number.endswith(b"\n"):
                c = pipe.read(1)
                if not c:
                    break
                number += c
        if not number.strip():
            raise E2EError("Xvfb did not start: " + self.log_text("xvfb.log"))
        self.display = ":" + number.decode().strip()
        self.env["DISPLAY"] = self.display

    def _start_window_manager(self):
        self.spawn(["openbox", "--sm-disable"], "openbox.log")
        wait_until(
            "openbox",
            lambda: "window id" in self.x(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], check=False),
            10,
        )

    def _start_tray(self):
        rc = os.path.join(self.root, "tint2rc")
        with open(rc, "w") as f:
            f.write(tray_rc())
        self.spawn(["tint2", "-c", rc], "tint2.log")
        wait_until("the tray", lambda: "systray started" in self.log_text("tint2.log"), 10)

    def x(self, argv, check=True):
        """Runs an X client on this world's display; returns its output."""
        r = subprocess.run(argv, env=self.env, capture_output=True, text=True, timeout=20)
        if check and r.returncode != 0:
            raise E2EError("%s failed: %s" % (" ".join(argv), r.stderr.strip()))
        return r.stdout

    # -- the network: server and clocks

    def start_server(self):
        process = self.spawn(
            [CONFIG["server"], "--port", "0", "--secondary-port", "0", "--clock-port", "0"], "server.log"
        )
        m = wait_log(
            os.path.join(self.logs, "server.log"), r"main (\d+) .*secondary (\d+), clock (\d+)"
        )
        self.port, self.clock_port = int(m.group(1)), int(m.group(3))
        self.cli("settings", "set", "--server", "127.0.0.1", "--port", str(self.port))
        return process

    def start_clocks(self, *clocks, prepare=None):
        """Starts the simulated clocks ("id=...,seed=..." each). prepare,
        when given, is called with the state files before they are served."""
        if self.port is None:
            self.start_server()
        argv = [CONFIG["clock_sim"], "--clock-port", str(self.clock_port), "--state-dir", self.clock_dir]
        for c in clocks:
            argv += ["--clock", c]
        if prepare is not None:
            subprocess.run(argv + ["--create-only"], env=self.env, check=True, capture_output=True, timeout=60)
            prepare()
        process = self.spawn(argv, "clocks.log")
        for c in clocks:
            uid = re.search(r"id=([0-9A-Fa-f-]+)", c).group(1)
            wait_log(os.path.join(self.logs, "clocks.log"), re.escape(uid) + r": registered", 30)
        return process

    def clock_state(self, uid):
        return os.path.join(self.clock_dir, uid + ".state")

    # -- the organization, through the command line

    def cli(self, *args, check=True, env=None, timeout=120):
        r = subprocess.run(
            [CONFIG["cli"], *args],
            env=dict(self.env, **(env or {})),
            stdin=subprocess.DEVNULL,
            capture_output=True,
            text=True,
            timeout=timeout,
        )
        if check and r.returncode != 0:
            raise E2EError("vodude2r-cli %s failed (%d): %s" % (" ".join(args), r.returncode, r.stderr))
        return r

    def company(self, company):
        self.cli("org", "company", company)

    def add_group(self, group):
        return int(self.cli("org", "add-group", group).stdout.strip())

    def add_clock(self, uid, clock, group=None, device_id=1, password=None):
        args = ["org", "add-clock", uid, clock, "--device-id", str(device_id)]
        if group is not None:
            args += ["--group", str(group)]
        if password is not None:
            args += ["--password", str(password)]
        self.cli(*args)

    def set_manager_password(self, password):
        """Sets the manager lock; the store takes a clear text and the
        program keeps only its hash."""
        with open(self.store, encoding="utf-8") as f:
            text = f.read()
        text, n = re.subn(r'^"password"=""$', '"password"="%s"' % password, text, count=1, flags=re.M)
        if n != 1:
            raise E2EError("no manager password value in the store")
        with open(self.store, "w", encoding="utf-8") as f:
            f.write(text)

    def report_folder(self, kind="company", key=None):
        base = os.path.join(self.documents, "TABROX")
        if kind == "group":
            return os.path.join(base, "group%d" % key)
        if kind == "clock":
            return os.path.join(base, "device" + key)
        return base

    # -- the manager

    def start_manager(self, wait=True, log_name="vodude2r.log", env=None):
        """Starts vodude2r (env: changes to the world's environment)."""
        process = self.spawn([CONFIG["manager"]], log_name, env=dict(self.env, **(env or {})))
        manager = Manager(self, process, log_name)
        if wait:
            manager.wait_main_window()
        return manager

    # -- hands

    def click(self, x, y, button=1, double=False):
        args = ["xdotool", "mousemove", "--sync", str(int(x)), str(int(y)), "sleep", "0.15"]
        for _ in range(2 if double else 1):
            args += ["mousedown", str(button), "sleep", "0.05", "mouseup", str(button)]
            if double:
                args += ["sleep", "0.05"]
        self.x(args)

    def click_node(self, node, button=1, double=False):
        x, y, w, h = extents(node)
        if w <= 0 or h <= 0:
            raise E2EError("%s %r is not on the screen" % (role(node), name(node)))
        self.click(x + w // 2, y + h // 2, button, double)

    def key(self, *keys):
        self.x(["xdotool", "key", "--clearmodifiers", "--delay", "60", *keys])

    def wait_menu(self, open_it, timeout=5.0):
        """Runs open_it and returns the popup menu it opened."""
        menus = []

        def seen(event):
            if role(event.source) == "popup menu" and event.detail1 == 1:
                menus.append(event.source)

        listener = Atspi.EventListener.new(seen)
        listener.register("object:state-changed:showing")
        try:
            pump()
            open_it()
            menu = wait_until("a popup menu", lambda: menus[-1] if menus else None, timeout)
            wait_until("the menu's items", lambda: children(menu), timeout)
            return Menu(self, menu)
        finally:
            listener.deregister("object:state-changed:showing")

    # -- eyes

    def screenshot(self, path):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        r = subprocess.run(
            ["import", "-display", self.display, "-window", "root", path], capture_output=True, timeout=30
        )
        return r.returncode == 0

    def keep_logs(self, folder):
        os.makedirs(folder, exist_ok=True)
        for f in os.listdir(self.logs):
            shutil.copy(os.path.join(self.logs, f), folder)

    def close(self):
        for p in reversed(self.processes):
            stop_process(p)
        self.processes = []
        shutil.rmtree(self.root, ignore_errors=True)


class Manager:
    """One started vodude2r and what it shows."""

    def __init__(self, world, process, log_name):
        self.world = world
        self.process = process
        self.pid = process.pid
        self.log_name = log_name
        self._app = None

    @property
    def title(self):
        return APP_TITLE[self.world.lang]

    def log(self):
        return self.world.log_text(self.log_name)

    def running(self):
        return self.process.poll() is None

    def wait_exit(self, timeout):
        """The exit status, or None when it is still running after timeout."""
        try:
            return self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            return None

    def terminate(self):
        os.kill(self.pid, signal.SIGTERM)

    # -- accessibility

    def app(self):
        if self._app is not None:
            try:
                if self._app.get_process_id() == self.pid:
                    return self._app
            except GLib.Error:
                pass
            self._app = None
        desktop = Atspi.get_desktop(0)
        for a in children(desktop):
            try:
                if a.get_process_id() == self.pid:
                    # Nothing kept between looks: the window changes under us.
                    a.set_cache_mask(Atspi.Cache.NONE)
                    self._app = a
                    return a
            except GLib.Error:
                continue
        return None

    def windows(self):
        """Top-level windows on the screen, the main window included."""
        app = self.app()
        if app is None:
            return []
        return [Window(self, w) for w in children(app) if showing(w)]

    def main_window(self):
        for w in self.windows():
            if w.title == self.title and find_all(w.node, "layered pane", visible=False):
                return w
        return None

    def wait_main_window(self, timeout=20.0):
        return wait_until("the manager's main window", self.main_window, timeout)

    def dialogs(self, title=None):
        main = self.main_window()
        return [
            w
            for w in self.windows()
            if (main is None or w.node != main.node) and (title is None or re.search(title, w.title))
        ]

    def wait_dialog(self, title=None, text=None, timeout=15.0):
        """The first open dialog whose title and text match (regexes)."""

        def probe():
            for d in self.dialogs(title):
                if text is None or re.search(text, d.text(), re.S):
                    return d
            return None

        try:
            return wait_until("a dialog (title %r, text %r)" % (title, text), probe, timeout)
        except E2EError as e:
            raise E2EError("%s; open: %s" % (e, self.dialogs())) from None

    def locked(self):
        """Whether the main window shows the lock pane's password entry."""
        main = self.main_window()
        return main is not None and bool(find_all(main.node, "password text"))

    def working_dialogs(self):
        return self.dialogs("^" + re.escape(WORKING_TITLE[self.world.lang]) + "$")

    def wait_no_working_dialog(self, timeout):
        wait_until("the job to end", lambda: not self.working_dialogs(), timeout)

    # -- the main window's parts

    def _main(self):
        main = self.main_window()
        if main is None:
            raise E2EError("the main window is not shown")
        return main

    def tree(self):
        trees = find_all(self._main().node, "tree")
        if not trees:
            raise E2EError("no organization tree in the main window")
        return trees[0]

    def tree_row(self, label):
        """A node of the tree by its name; a clock's accessible name goes on
        with its state ("Gate, online")."""
        for cell in find_all(self.tree(), "table cell"):
            if tree_label(name(cell)) == label:
                return cell
        raise E2EError("no %r in the tree" % label)

    def tree_name(self, label):
        """What a screen reader reads of a tree node: its name (with a
        clock's state)."""
        return name(self.tree_row(label))

    def tree_expanded(self, label):
        return self.tree_row(label).get_state_set().contains(Atspi.StateType.EXPANDED)

    def focused_node(self):
        """What has the keyboard focus in the main window: the control
        itself, not an item of a tree or list that keeps its own focus mark
        while the control has lost the focus."""
        stack = [self._main().node]
        while stack:
            node = stack.pop()
            try:
                if node.get_state_set().contains(Atspi.StateType.FOCUSED):
                    return node
            except GLib.Error:
                continue
            if role(node) in ("tree", "tree table", "table", "list"):
                continue
            stack.extend(reversed(children(node)))
        return None

    def focused(self):
        """(role, name) of what has the keyboard focus in the main window."""
        node = self.focused_node()
        return (role(node), name(node)) if node is not None else None

    def report_entries(self):
        """The report entries as a screen reader reads them, in order."""
        return [name(c) for c in children(self.file_list()) if role(c) == "list item"]

    def select(self, label):
        """Clicks a node of the organization tree."""
        self.world.click_node(self.tree_row(label))

    def tree_description(self, label):
        """What a screen reader reads of a tree node besides its name (the
        clock's status and why it needs attention, a group's count)."""
        try:
            return self.tree_row(label).get_description() or ""
        except GLib.Error:
            return ""

    def hover_tooltip(self, label, timeout=5.0):
        """Rests the pointer on a tree node; returns the text of the tooltip
        that shows."""
        x, y, w, h = extents(self.tree_row(label))
        # A tooltip follows a move: come from beside the row.
        self.world.x(["xdotool", "mousemove", "--sync", str(x + w // 2 + 8), str(y + h // 2)])
        self.world.x(["xdotool", "mousemove", "--sync", str(x + w // 2), str(y + h // 2)])

        def tip():
            app = self.app()
            if app is None:
                return None
            for d in descendants(app, 3):
                if role(d) == "tool tip" and showing(d):
                    return name(d)
            return None

        return wait_until("the tooltip of %r" % label, tip, timeout)

    def health_line(self):
        """The line under the tree and the reports on the selected node's
        health (empty when there is nothing to say)."""
        split = find_all(self._main().node, "split pane")
        if not split:
            raise E2EError("no split pane in the main window")
        for sibling in children(split[0].get_parent()):
            if role(sibling) == "label":
                return name(sibling)
        raise E2EError("no health line in the main window")

    def node_menu(self, label):
        """Right-clicks a node of the tree and returns its menu."""
        return self.world.wait_menu(lambda: self.world.click_node(self.tree_row(label), button=3))

    def keyboard_menu(self, key="Menu"):
        """Opens the context menu of the focused item from the keyboard."""
        return self.world.wait_menu(lambda: self.world.key(key))

    def command_bar(self):
        """The command bar's buttons, left to right (the buttons beside the
        split pane, under the report area)."""
        main = self._main()
        split = find_all(main.node, "split pane")
        if not split:
            raise E2EError("no split pane in the main window")
        parent = split[0].get_parent()
        buttons = []
        for sibling in children(parent):
            if sibling == split[0]:
                continue
            buttons += [b for b in find_all(sibling, "push button") if name(b)]
        buttons.sort(key=lambda b: extents(b)[0])
        return buttons

    def command_labels(self):
        return [strip_mnemonic(name(b)) for b in self.command_bar()]

    def press_command(self, label):
        for b in self.command_bar():
            if strip_mnemonic(name(b)) == label:
                self.world.click_node(b)
                return
        raise E2EError("no %r in the command bar (it shows %s)" % (label, self.command_labels()))

    def wait_command_labels(self, predicate, what, timeout=10.0):
        try:
            return wait_until(what, lambda: predicate(self.command_labels()) and self.command_labels(), timeout)
        except E2EError as e:
            raise E2EError("%s; the command bar shows %s" % (e, self.command_labels())) from None

    def file_list(self):
        """The report area: the split pane's part that is not the tree."""
        main = self._main()
        split = find_all(main.node, "split pane")[0]
        for c in children(split):
            if role(c) == "list" and showing(c):
                return c
            if role(c) in ("filler", "scroll pane", "panel") and showing(c):
                inner = [g for g in children(c) if showing(g)]
                return inner[0] if inner else c
        raise E2EError("no report area in the main window")

    def entry_point(self, report):
        x, y, w, _ = extents(self.file_list())
        columns = max(1, w // ENTRY_WIDTH)
        index = REPORTS.index(report)
        return (
            x + (index % columns) * ENTRY_WIDTH + ENTRY_WIDTH // 2,
            y + (index // columns) * ENTRY_HEIGHT + ENTRY_HEIGHT // 2,
        )

    def click_entry(self, report, button=1, double=False):
        self.world.click(*self.entry_point(report), button=button, double=double)

    def entry_menu(self, report):
        return self.world.wait_menu(lambda: self.click_entry(report, button=3))

    def header_button(self, tip):
        """A caption button of the header strip, by its name or tooltip."""
        for b in find_all(self._main().node, "push button"):
            try:
                description = b.get_description() or ""
            except GLib.Error:
                description = ""
            if tip in (strip_mnemonic(name(b)), strip_mnemonic(description)):
                return b
        raise E2EError("no header button %r" % tip)

    def header_menu(self, tip):
        return self.world.wait_menu(lambda: self.world.click_node(self.header_button(tip)))

    def x_main_window(self):
        """The main window's X id, shown or not."""
        out = self.world.x(["xdotool", "search", "--pid", str(self.pid), "--name", "^%s$" % re.escape(self.title)], check=False)
        ids = out.split()
        if not ids:
            raise E2EError("the manager has no main window")
        return ids[-1]

    def window_state(self):
        """What the window manager says of the main window: "Normal",
        "Iconic" (minimized) or "Withdrawn" (hidden)."""
        out = self.world.x(["xprop", "-id", self.x_main_window(), "WM_STATE"], check=False)
        m = re.search(r"window state: (\w+)", out)
        return m.group(1) if m else "Withdrawn"

    def close_window(self):
        """Closes the main window as the window manager's close does (Alt+F4)."""
        self.world.x(["xdotool", "windowactivate", "--sync", self.x_main_window()], check=False)
        self.world.key("alt+F4")

    # -- the tray

    def tray_icon(self):
        """The tray icon's X window (embedded in tint2), or None."""
        out = self.world.x(["xdotool", "search", "--onlyvisible", "--pid", str(self.pid), "--name", "."], check=False)
        for wid in out.split():
            geometry = self.world.x(["xwininfo", "-id", wid], check=False)
            w = re.search(r"Width: (\d+)", geometry)
            h = re.search(r"Height: (\d+)", geometry)
            y = re.search(r"Absolute upper-left Y:\s+(-?\d+)", geometry)
            # The panel is at the bottom of the screen.
            bottom = self.world.screen_size[1] - 100
            if w and h and y and int(w.group(1)) <= 64 and int(h.group(1)) <= 64 and int(y.group(1)) > bottom:
                x = re.search(r"Absolute upper-left X:\s+(-?\d+)", geometry)
                return (int(x.group(1)), int(y.group(1)), int(w.group(1)), int(h.group(1)))
        return None

    def wait_tray_icon(self, timeout=10.0):
        return wait_until("the tray icon", self.tray_icon, timeout)

    def tray_click(self, button=1):
        x, y, w, h = self.wait_tray_icon()
        self.world.click(x + w // 2, y + h // 2, button)

    def tray_menu(self):
        return self.world.wait_menu(lambda: self.tray_click(3))

    def x_windows(self):
        """Titles of this manager's mapped X windows (what xdotool sees)."""
        out = self.world.x(["xdotool", "search", "--onlyvisible", "--pid", str(self.pid), "--name", "."], check=False)
        titles = []
        for wid in out.split():
            titles.append(self.world.x(["xdotool", "getwindowname", wid], check=False).strip())
        return titles


# --------------------------------------------------------------------------
# The base of the scenarios


class Scenario:
    """Mixed into unittest.TestCase: a failing scenario (or case of one)
    leaves a screenshot, named in the failure, and the logs of its
    processes under the artifacts folder."""

    def __init_subclass__(cls, **kw):
        super().__init_subclass__(**kw)
        for attr, value in list(vars(cls).items()):
            if attr.startswith("test") and callable(value):
                setattr(cls, attr, _keeping_evidence(value))

    worlds = ()

    def world(self, tray=True, lang="en"):
        world = World(tray=tray, lang=lang)
        self.worlds = list(self.worlds) + [world]
        self.addCleanup(world.close)
        return world

    def close_worlds(self):
        """Ends the worlds made so far (a case that failed left its own)."""
        for world in self.worlds:
            world.close()
        self.worlds = []

    @contextlib.contextmanager
    def subTest(self, msg=None, **params):
        with super().subTest(msg, **params):
            try:
                yield
            except Exception as e:
                label = "-".join(re.sub(r"[^\w.]+", "_", "%s=%s" % kv) for kv in sorted(params.items()))
                _add_evidence(self, e, label or "case")
                raise


def _add_evidence(test, error, case=None):
    if getattr(error, "evidence_kept", False):
        return
    folder = os.path.join(CONFIG["artifacts"] or tempfile.gettempdir(), test.id().split(".")[-1])
    if case:
        folder = os.path.join(folder, case)
    notes = []
    live = [w for w in test.worlds if w.xvfb.poll() is None]
    for i, world in enumerate(live):
        suffix = str(i) if len(live) > 1 else ""
        shot = os.path.join(folder, "screen%s.png" % suffix)
        if world.screenshot(shot):
            notes.append("screenshot: " + shot)
        world.keep_logs(os.path.join(folder, "logs" + suffix))
    notes.append("logs: " + folder)
    error.args = ((str(error.args[0]) if error.args else repr(error)) + "\n" + "\n".join(notes),) + tuple(error.args[1:])
    error.evidence_kept = True


def _keeping_evidence(method):
    def run(self, *args, **kw):
        try:
            return method(self, *args, **kw)
        except Exception as e:
            _add_evidence(self, e)
            raise

    run.__name__ = method.__name__
    run.__doc__ = method.__doc__
    return run
