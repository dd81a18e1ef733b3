# SPDX-License-Identifier: GPL-3.0-or-later
"""Organizations the scenarios start from, and the steps they share."""

import hashlib
import os
import re
import struct
import time

from harness import wait_until

FRONT = "00000001-000000A1"
GATE = "00000002-000000A2"
YARD = "00000003-000000A3"
# Small clocks, so that a download takes a few seconds. Seeds 1 and 2 give
# users with the same IDs and different names and departments.
FRONT_CLOCK = "id=%s,seed=1,users=6,days=5" % FRONT
GATE_CLOCK = "id=%s,machine=2,seed=2,users=6,days=5" % GATE
# Reached only through the server's relay, which the manager tries after
# 15 s: a download that runs long enough to be interrupted.
YARD_RELAY_CLOCK = "id=%s,machine=3,relay-only,seed=3,users=6,days=5" % YARD

# The simulated clock's state file keeps its offset from the host's time
# (64-bit seconds) at this place of its header.
TIME_OFFSET_AT = 28


def office(world, clocks=(FRONT_CLOCK, GATE_CLOCK), gate_password=None, **kw):
    """The company E2E Trading with the group Office holding Front door
    and Gate; returns the group's ID."""
    world.start_clocks(*clocks, **kw)
    world.company("E2E Trading")
    group = world.add_group("Office")
    world.add_clock(FRONT, "Front door", group, 1)
    world.add_clock(GATE, "Gate", group, 2, password=gate_password)
    return group


def clock_marks(world, *uids):
    """What shows whether a clock was written: its state file's digest and
    time (the simulator writes every change through at once)."""
    marks = {}
    for uid in uids:
        path = world.clock_state(uid)
        with open(path, "rb") as f:
            digest = hashlib.file_digest(f, "sha256").hexdigest()
        marks[uid] = (digest, os.stat(path).st_mtime_ns)
    return marks


def time_offset(world, uid):
    with open(world.clock_state(uid), "rb") as f:
        f.seek(TIME_OFFSET_AT)
        return struct.unpack("<q", f.read(8))[0]


def skew_clock(world, uid, seconds):
    with open(world.clock_state(uid), "r+b") as f:
        f.seek(TIME_OFFSET_AT)
        f.write(struct.pack("<q", seconds))


def written(path):
    """A probe that becomes true once path is written after this call."""
    before = os.stat(path).st_mtime_ns if os.path.exists(path) else None

    def probe():
        try:
            return os.stat(path).st_mtime_ns != before
        except FileNotFoundError:
            return False

    return probe


def finish_job(manager, done=None, timeout=60.0):
    """Waits for the job the last action started to end: done (when given)
    tells that its work is there, else its "Working..." dialog or a message
    must have shown. Answers every message of the job and the ones left at
    its end with their only button; returns their texts."""
    if done is None:
        wait_until("the job to start", lambda: manager.working_dialogs() or messages(manager), 10)
    return dismiss_messages(manager, done, timeout)


def messages(manager):
    """The open message boxes with one button (the progress dialog, whose
    one button is Cancel, is not one)."""
    working = [w.node for w in manager.working_dialogs()]
    return [d for d in manager.dialogs() if d.node not in working and len(d.buttons()) == 1]


def dismiss_messages(manager, done=None, timeout=30.0, settle=1.5):
    """Answers the message boxes until no job runs, done (when given) is
    true and nothing new has shown for settle seconds; returns their texts."""
    told = []
    end = time.monotonic() + timeout
    quiet_since = time.monotonic()
    while True:
        boxes = messages(manager)
        if boxes:
            told.append(boxes[0].text())
            boxes[0].press(boxes[0].buttons()[0])
            boxes[0].wait_closed()
            quiet_since = time.monotonic()
            continue
        now = time.monotonic()
        if manager.working_dialogs() or (done is not None and not done()):
            quiet_since = now
        elif now - quiet_since >= settle:
            return told
        if now > end:
            raise AssertionError("the job did not end within %.0f s; its messages: %s" % (timeout, told))
        time.sleep(0.1)


def question(manager, *patterns, timeout=15.0):
    """The Yes/No question whose text matches every pattern (not the
    progress dialog, whose text may name the same workbook)."""

    def asked():
        for d in manager.dialogs():
            if {"Yes", "No"} <= set(d.buttons()) and re.search(patterns[0], d.text(), re.S | re.I):
                return d
        return None

    box = wait_until("the question %r" % patterns[0], asked, timeout)
    text = box.text()
    for p in patterns[1:]:
        if not re.search(p, text, re.S | re.I):
            raise AssertionError("the question does not match %r: %r" % (p, text))
    if not {"Yes", "No"} <= set(box.buttons()):
        raise AssertionError("the question %r has the buttons %s, not Yes and No" % (text, box.buttons()))
    return box
