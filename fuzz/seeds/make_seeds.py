#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Writes the hand-made seeds of the corpora: P2P server exchanges,
reliable-UDP sessions, "/GLOG" streams, workbooks written by xlwt and the
xlrd example workbook, and file-system operation runs.
    fuzz/seeds/make_seeds.py CORPUS_DIR"""
import io
import os
import struct
import sys

import olefile
import xlwt

corpus = sys.argv[1]


def put(target, name, data):
    os.makedirs(os.path.join(corpus, target), exist_ok=True)
    with open(os.path.join(corpus, target, name), "wb") as f:
        f.write(data)


# --- P2P server messages: piece size, then the stream -------------------------
def msg(kind, size, fields=()):
    b = bytearray(size)
    struct.pack_into("<I", b, 0, kind)
    for off, data in fields:
        b[off:off + len(data)] = data
    return bytes(b)


login_reply = msg(2, 48, [(4, struct.pack("<I", 4001)), (44, struct.pack("<I", 77))])
peer_found = msg(4, 116, [(40, struct.pack("<I", 9)), (44, struct.pack("<II", 0x89ABCDEF, 0x0123ABCD))])
tcp_peer = msg(8, 44, [(8, b"192.168.1.20\0"), (40, struct.pack("<I", 40123))])
udp_peer = msg(15, 44, [(4, struct.pack("<I", 9)), (8, b"10.1.2\0"), (40, struct.pack("<I", 5000))])
relay_ready = msg(16, 12, [(4, struct.pack("<II", 77, 9))])
heartbeat = msg(0, 4)
session = login_reply + heartbeat + peer_found + udp_peer + tcp_peer + relay_ready
for piece in (0, 3, 47, 129):
    put("p2p_messages", "session-piece%d" % piece, bytes([piece]) + session)
put("p2p_messages", "unknown-type", bytes([5]) + login_reply + msg(17, 4))
put("p2p_messages", "unknown-clock", bytes([11]) + msg(4, 116))


# --- reliable UDP: steps of the protocol core ---------------------------------
def dgram(mode, seq, ack, flags, window=1500, data=b""):
    out = bytes([0, mode])
    out += bytes([seq & 255]) if mode & 0x40 else struct.pack("<I", seq)
    out += bytes([ack & 255]) if mode & 0x80 else struct.pack("<I", ack)
    return out + bytes([flags]) + struct.pack("<HH", window, len(data)) + data


def tick(ms):
    return bytes([3]) + struct.pack("<H", ms)


def write(n):
    return bytes([4]) + struct.pack("<H", n)


def read(n):
    return bytes([5]) + struct.pack("<H", n)


REL = 0xC0  # seq and ack relative to the core's own, from the peer
payload = bytes(range(200))
passive = (struct.pack("<I", 1000) + dgram(0, 5000, 0, 0x02) + dgram(REL, 0, 0, 0x10) +
           dgram(REL, 0, 0, 0x18, data=payload) + read(100) + write(700) + tick(10) +
           dgram(REL, 0, 0, 0x10) + tick(600) + dgram(REL, 0, 0, 0x11) + read(300) + tick(600))
put("rudp_protocol", "passive-open-data-fin", passive)
active = (struct.pack("<I", 0xFFFFF000) + bytes([6, 0]) + tick(1) + dgram(REL & 0x80, 7000, 0, 0x12) +
          write(1200) + tick(5) + dgram(REL, 0, 0, 0x10) + bytes([7, 1]) + tick(600) + dgram(REL, 0, 0, 0x11) + tick(600))
put("rudp_protocol", "active-open-close", active)
strangers = (struct.pack("<I", 0) + dgram(0, 5000, 0, 0x02) + dgram(REL, 0, 0, 0x10) +
             b"".join(dgram(2, 100 * i, 0, 0x18, data=payload[:50]) for i in range(20)) +
             dgram(REL, 64, 0, 0x18, data=payload) + dgram(REL, 0, 0, 0x18, data=payload) + read(4000) + tick(60000))
put("rudp_protocol", "strangers-and-out-of-order", strangers)


# --- "/GLOG": period, bound users and punches, chunk size, stream --------------
def glog_header(first_day_offset, days, piece, users, punches):
    out = struct.pack("<HBH", first_day_offset, days, piece) + bytes([len(users)])
    out += b"".join(struct.pack("<I", u) for u in users)
    out += bytes([len(punches)]) + b"".join(struct.pack("<II", t, u) for t, u in punches)
    return out


def employee(uid, name, dept, base_day, shifts):
    r = struct.pack("<I", uid) + name.encode("utf-16-le").ljust(8, b"\0")[:8]
    r += dept.encode("utf-16-le").ljust(8, b"\0")[:8] + struct.pack("<I", base_day) + bytes(shifts).ljust(100, b"\xff")
    return r.ljust(168, b"\0")


first = 8000 + 500
punch = (first - 1) * 86400 + 3600
header = glog_header(500, 7, 1024, [10, 20], [(punch, 10), (punch + 60, 20), (punch + 9 * 86400, 10)])
put("log_stream", "blank", header + b"\xff" * 4096)
stream = b"TABR1001" + employee(10, "Ann", "Ops", first - 1, [0, 1, 2]) + employee(30, "Carl", "", first - 1, [])
stream += struct.pack("<I", 0xFFFFFFFF).ljust(168, b"\0")
stream += b"".join(struct.pack("<II", punch + 60 * k, 30) for k in range(40)) + struct.pack("<II", 0xFFFFFFFF, 0)
put("log_stream", "carried-over", header + stream + b"\xff" * 4096)
put("log_stream", "carried-over-small-chunks", glog_header(500, 7, 7, [30], []) + stream + b"\xff" * 64)


# --- workbooks: the "Workbook" stream for the record pass, whole files for the
# --- compound-file reader (first byte: the report type) ------------------------
def xlwt_book(rows):
    wb = xlwt.Workbook(encoding="utf-8")
    for sheet, cells in rows.items():
        ws = wb.add_sheet(sheet)
        for (r, c), v in cells.items():
            ws.write(r, c, v)
    buf = io.BytesIO()
    wb.save(buf)
    return buf.getvalue()


books = {
    "xlwt-users": xlwt_book({"Users": {(0, 0): "ID", (0, 1): "Name", (1, 0): 1, (1, 1): "Ann", (2, 0): 2,
                                       (2, 1): "中文名", (3, 0): 3.5, (3, 1): ""}}),
    "xlwt-two-sheets": xlwt_book({"A": {(r, c): r * 10 + c for r in range(30) for c in range(8)},
                                  "B": {(r, 0): "text %d " % r * 20 for r in range(200)}}),
}
with open("/usr/share/doc/python3-xlrd/examples/namesdemo.xls", "rb") as f:
    books["xlrd-namesdemo"] = f.read()
# Written by LibreOffice Calc 7.4 (soffice --convert-to xls) from a small CSV,
# and one of our own downloads (an attendance-setting workbook).
here = os.path.dirname(os.path.abspath(__file__))
for name in ("libreoffice-users", "ours-attend-setting"):
    with open(os.path.join(here, name + ".xls"), "rb") as f:
        books[name] = f.read()
for name, data in books.items():
    ole = olefile.OleFileIO(data)
    put("biff_records", name, ole.openstream("Workbook").read())
    for kind in (0, 1, 2):
        put("compound_file", "%s-type%d" % (name, kind), bytes([kind]) + data)

# --- the in-memory file system: operation runs ---------------------------------
put("file_system", "write-read-rename",
    bytes([0, 0, 0, 0, 0, 1, 3, 0, 0, 0x40, 0, 4, 0, 0, 0, 0x10, 2, 0, 0, 0x10, 0, 8, 0, 0, 0, 0, 7, 0, 0, 0, 0,
           1, 0, 0, 0, 0, 6, 0, 0, 0, 0]))
put("file_system", "two-handles", bytes([0, 1, 1, 0, 0, 1, 0, 2, 1, 0, 0, 0, 3, 1, 1, 0xff, 0xff, 5, 1, 0, 0, 9,
                                         1, 2, 0, 0, 1, 0, 0, 0, 0, 6, 0, 1, 0, 0]))
