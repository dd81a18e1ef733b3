#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Writes the program's SVG images into this folder. The images are drawn
for this program; run this script after changing a drawing and commit the
SVG files it writes (the build uses the files, not the script)."""
import os

HERE = os.path.dirname(os.path.abspath(__file__))

def svg(body, size=64):
    return (f'<svg xmlns="http://www.w3.org/2000/svg" width="{size}" height="{size}" '
            f'viewBox="0 0 64 64">{body}</svg>\n')

def write(name, body):
    with open(os.path.join(HERE, name + ".svg"), "w") as f:
        f.write(svg(body))

# Palette.
BLUE, DARK, GREEN, RED, ORANGE, GREY, YELLOW = "#3B78C9", "#2A4F80", "#4CAF50", "#D9534F", "#E8912D", "#8A8A8A", "#F2C14E"
HOVER = "#5B86CA"

def clock_face(cx, cy, r, ring, face="#FFFFFF", hand=None):
    hand = hand or ring
    return (f'<circle cx="{cx}" cy="{cy}" r="{r}" fill="{face}" stroke="{ring}" stroke-width="{max(2, r//6)}"/>'
            f'<path d="M{cx} {cy - r*0.6:.1f}V{cy}L{cx + r*0.45:.1f} {cy + r*0.3:.1f}" fill="none" stroke="{hand}" '
            f'stroke-width="{max(2, r//7)}" stroke-linecap="round" stroke-linejoin="round"/>')

def badge_plus(cx, cy, color=GREEN):
    return (f'<circle cx="{cx}" cy="{cy}" r="11" fill="{color}" stroke="#fff" stroke-width="2"/>'
            f'<path d="M{cx-6} {cy}H{cx+6}M{cx} {cy-6}V{cy+6}" stroke="#fff" stroke-width="3.5" stroke-linecap="round"/>')

def folder(color=YELLOW, edge="#C9962A"):
    return (f'<path d="M6 16a4 4 0 0 1 4-4h14l6 6h24a4 4 0 0 1 4 4v28a4 4 0 0 1-4 4H10a4 4 0 0 1-4-4z" '
            f'fill="{color}" stroke="{edge}" stroke-width="2"/>'
            f'<path d="M6 26h52" stroke="{edge}" stroke-width="2"/>')

def person(cx, cy, color, scale=1.0):
    r = 7 * scale
    return (f'<circle cx="{cx}" cy="{cy - 10*scale:.1f}" r="{r:.1f}" fill="{color}"/>'
            f'<path d="M{cx - 13*scale:.1f} {cy + 16*scale:.1f}a{13*scale:.1f} {13*scale:.1f} 0 0 1 {26*scale:.1f} 0z" fill="{color}"/>')

def building(color, window="#FFFFFF"):
    b = f'<path d="M10 56V14l22-8v50zM32 56V22h22v34z" fill="{color}"/>'
    for y in (16, 26, 36):
        for x in (16, 24):
            b += f'<rect x="{x}" y="{y}" width="5" height="6" fill="{window}"/>'
    for y in (28, 38):
        for x in (38, 46):
            b += f'<rect x="{x}" y="{y}" width="5" height="6" fill="{window}"/>'
    b += f'<rect x="6" y="55" width="52" height="3" rx="1.5" fill="{color}"/>'
    return b

def time_clock(body, screen, dot):
    # A wall-mounted attendance clock: body, screen, keypad and the status dot.
    b = (f'<rect x="12" y="4" width="40" height="56" rx="6" fill="{body}"/>'
         f'<rect x="17" y="10" width="30" height="18" rx="2" fill="{screen}"/>'
         f'<path d="M21 19h4m3 0h4m3 0h4" stroke="{body}" stroke-width="2.5" stroke-linecap="round"/>')
    for y in (35, 43, 51):
        for x in (21, 29, 37):
            b += f'<rect x="{x}" y="{y-2}" width="6" height="5" rx="1" fill="#FFFFFF" opacity="0.85"/>'
    if dot:
        b += f'<circle cx="49" cy="53" r="8" fill="{dot}" stroke="#FFFFFF" stroke-width="2.5"/>'
    return b

def document(band, glyph, absent=False):
    if absent:
        return (f'<path d="M14 4h26l12 12v44H14z" fill="#F4F4F4" stroke="#B5B5B5" stroke-width="2" stroke-dasharray="4 3"/>'
                f'<path d="M40 4v12h12" fill="none" stroke="#B5B5B5" stroke-width="2"/>'
                f'<g opacity="0.45">{glyph("#9A9A9A")}</g>')
    return (f'<path d="M14 4h26l12 12v44H14z" fill="#FFFFFF" stroke="{band}" stroke-width="2.5"/>'
            f'<path d="M40 4v12h12" fill="#E9EEF5" stroke="{band}" stroke-width="2.5" stroke-linejoin="round"/>'
            f'<rect x="14" y="48" width="38" height="12" fill="{band}"/>'
            f'<text x="33" y="58" font-family="sans-serif" font-size="9" font-weight="bold" fill="#FFFFFF" text-anchor="middle">XLS</text>'
            + glyph(band))

def g_people(c):
    return person(33, 30, c, 0.8)
def g_sliders(c):
    return (f'<path d="M20 24h26M20 34h26M20 42h26" stroke="{c}" stroke-width="2.5"/>'
            f'<circle cx="27" cy="24" r="3.5" fill="{c}"/><circle cx="39" cy="34" r="3.5" fill="{c}"/><circle cx="30" cy="42" r="3.5" fill="{c}"/>')
def g_calendar(c):
    return (f'<rect x="20" y="20" width="26" height="24" rx="2" fill="none" stroke="{c}" stroke-width="2.5"/>'
            f'<path d="M20 27h26M27 17v6M39 17v6" stroke="{c}" stroke-width="2.5"/>'
            f'<rect x="24" y="31" width="5" height="4" fill="{c}"/><rect x="31" y="31" width="5" height="4" fill="{c}"/><rect x="38" y="37" width="5" height="4" fill="{c}"/>')
def g_chart(c):
    return (f'<rect x="21" y="32" width="6" height="12" fill="{c}"/><rect x="30" y="24" width="6" height="20" fill="{c}"/>'
            f'<rect x="39" y="28" width="6" height="16" fill="{c}"/>')
def g_warning(c):
    return (f'<path d="M33 18l14 24H19z" fill="none" stroke="{c}" stroke-width="2.5" stroke-linejoin="round"/>'
            f'<path d="M33 26v8" stroke="{c}" stroke-width="2.5" stroke-linecap="round"/><circle cx="33" cy="38" r="1.6" fill="{c}"/>')
def g_list(c):
    b = ""
    for y in (22, 29, 36, 43):
        b += f'<circle cx="22" cy="{y}" r="2" fill="{c}"/><path d="M27 {y}h18" stroke="{c}" stroke-width="2.5"/>'
    return b
def g_log(c):
    return (clock_face(33, 32, 11, c))

def padlock(color, shackle=None):
    shackle = shackle or color
    return (f'<path d="M20 28v-8a12 12 0 0 1 24 0v8" fill="none" stroke="{shackle}" stroke-width="6"/>'
            f'<rect x="12" y="28" width="40" height="30" rx="5" fill="{color}"/>'
            f'<circle cx="32" cy="40" r="4.5" fill="#FFFFFF"/><rect x="30" y="41" width="4" height="9" rx="1.5" fill="#FFFFFF"/>')

def gear(color, hole="#FFFFFF"):
    teeth = ""
    for i in range(8):
        teeth += f'<rect x="28" y="4" width="8" height="12" rx="2" fill="{color}" transform="rotate({i*45} 32 32)"/>'
    return teeth + f'<circle cx="32" cy="32" r="18" fill="{color}"/><circle cx="32" cy="32" r="7" fill="{hole}"/>'

def arrows_round(color):
    return (f'<path d="M50 26A19 19 0 0 0 15 22" fill="none" stroke="{color}" stroke-width="6" stroke-linecap="round"/>'
            f'<path d="M8 12l5 14 13-6z" fill="{color}"/>'
            f'<path d="M14 38a19 19 0 0 0 35 4" fill="none" stroke="{color}" stroke-width="6" stroke-linecap="round"/>'
            f'<path d="M56 52l-5-14-13 6z" fill="{color}"/>')

# The application.
write("app", f'<rect x="2" y="2" width="60" height="60" rx="12" fill="{BLUE}"/>' + clock_face(32, 32, 20, "#FFFFFF", "#FFFFFF", ) .replace('fill="#FFFFFF" stroke="#FFFFFF"', f'fill="{BLUE}" stroke="#FFFFFF"'))

# Actions (drawn at 64, shown at 16 in menus and larger in the command bar).
write("open-folder", folder())
write("remove", f'<circle cx="32" cy="32" r="26" fill="{RED}"/><path d="M20 20l24 24M44 20L20 44" stroke="#fff" stroke-width="7" stroke-linecap="round"/>')
write("edit", f'<path d="M12 52l4-14 28-28 10 10-28 28z" fill="{ORANGE}"/><path d="M12 52l4-14 10 10z" fill="#F6D7A7"/>'
      f'<path d="M40 14l10 10" stroke="#fff" stroke-width="2.5"/><path d="M10 58h44" stroke="{GREY}" stroke-width="3" stroke-linecap="round"/>')
write("add-clock", time_clock(BLUE, "#CFE3FA", None) + badge_plus(48, 48))
write("new-group", person(24, 30, BLUE, 0.9) + person(40, 30, HOVER, 0.9) + badge_plus(48, 48))
write("download", f'<path d="M32 6v32" stroke="{BLUE}" stroke-width="8" stroke-linecap="round"/><path d="M16 28l16 16 16-16" fill="none" stroke="{BLUE}" stroke-width="8" stroke-linecap="round" stroke-linejoin="round"/>'
      f'<path d="M8 44v10h48V44" fill="none" stroke="{DARK}" stroke-width="6" stroke-linecap="round" stroke-linejoin="round"/>')
write("upload", f'<path d="M32 44V12" stroke="{ORANGE}" stroke-width="8" stroke-linecap="round"/><path d="M16 24L32 8l16 16" fill="none" stroke="{ORANGE}" stroke-width="8" stroke-linecap="round" stroke-linejoin="round"/>'
      f'<path d="M8 44v10h48V44" fill="none" stroke="{DARK}" stroke-width="6" stroke-linecap="round" stroke-linejoin="round"/>')
write("synchronize", arrows_round(GREEN))
write("open-workbook", f'<rect x="8" y="8" width="48" height="48" rx="5" fill="#FFFFFF" stroke="{GREEN}" stroke-width="4"/>'
      f'<path d="M8 22h48M8 36h48M26 8v48M42 8v48" stroke="{GREEN}" stroke-width="3"/><rect x="8" y="8" width="48" height="14" rx="4" fill="{GREEN}"/>')
write("sync-time", clock_face(28, 30, 22, BLUE) + f'<g transform="translate(30 30) scale(0.5)">{arrows_round(GREEN)}</g>')

# Tree items: normal, hover (blue), selected (white on the selection colour).
for name, draw in (("company", lambda c: building(c)), ("group", lambda c: person(22, 32, c, 1.0) + person(42, 32, c, 1.0))):
    write(name, draw("#5A6B80"))
    write(name + "-hover", draw(HOVER))
    write(name + "-selected", draw("#FFFFFF").replace('fill="#FFFFFF"/>', 'fill="#8FBF86"/>') if name == "company" else draw("#FFFFFF"))
write("clock-online", time_clock("#5A6B80", "#CFE3FA", GREEN))
write("clock-online-hover", time_clock(HOVER, "#E3EEFB", GREEN))
write("clock-online-selected", time_clock("#FFFFFF", "#DFF1DB", GREEN).replace('fill="#FFFFFF" opacity', 'fill="#8FBF86" opacity'))
write("clock-offline", time_clock("#9A9A9A", "#E2E2E2", "#B0B0B0"))
write("clock-offline-hover", time_clock(HOVER, "#E3EEFB", "#B0B0B0"))
write("clock-offline-selected", time_clock("#FFFFFF", "#EEEEEE", "#B0B0B0").replace('fill="#FFFFFF" opacity', 'fill="#A8A8A8" opacity'))

# Report workbooks: present and absent.
reports = {
    "report-enroll": ("#3B78C9", g_people),
    "report-attend-setting": ("#7A5CC2", g_sliders),
    "report-shift-setting": ("#2C9C8F", g_calendar),
    "report-attend-report": ("#4CAF50", g_chart),
    "report-abnormal": ("#D9534F", g_warning),
    "report-attend-record": ("#E8912D", g_list),
    "report-management-log": ("#5A6B80", g_log),
}
for name, (band, glyph) in reports.items():
    write(name, document(band, glyph))
    write(name + "-absent", document(band, glyph, absent=True))

# Dialog pictures.
write("picture-shift", f'<rect x="6" y="10" width="52" height="46" rx="5" fill="#FFFFFF" stroke="{BLUE}" stroke-width="3"/>'
      f'<rect x="6" y="10" width="52" height="12" rx="4" fill="{BLUE}"/><path d="M18 5v10M46 5v10" stroke="{DARK}" stroke-width="4" stroke-linecap="round"/>'
      + "".join(f'<rect x="{x}" y="{y}" width="8" height="7" rx="1" fill="{c}"/>' for (x, y, c) in
                [(12, 27, "#CFE3FA"), (23, 27, "#CFE3FA"), (34, 27, GREEN), (45, 27, "#CFE3FA"), (12, 38, GREEN), (23, 38, "#CFE3FA"), (34, 38, "#CFE3FA"), (45, 38, ORANGE)]))
write("picture-comm-password", f'<circle cx="20" cy="32" r="13" fill="none" stroke="{ORANGE}" stroke-width="7"/>'
      f'<path d="M33 32h26M50 32v10M58 32v8" stroke="{ORANGE}" stroke-width="7" stroke-linecap="round"/>')
write("picture-change-password", padlock(BLUE, DARK) + f'<g transform="translate(34 34) scale(0.45)"><circle cx="32" cy="32" r="30" fill="#fff"/>{arrows_round(GREEN)}</g>')
write("picture-working", gear(BLUE) + f'<g transform="translate(30 30) scale(0.5)">{gear(ORANGE)}</g>')
write("picture-statistics", f'<path d="M8 56h50" stroke="{GREY}" stroke-width="3" stroke-linecap="round"/>'
      f'<rect x="12" y="34" width="10" height="20" rx="1.5" fill="{BLUE}"/><rect x="27" y="20" width="10" height="34" rx="1.5" fill="{GREEN}"/>'
      f'<rect x="42" y="28" width="10" height="26" rx="1.5" fill="{ORANGE}"/>')
write("picture-lock", padlock(BLUE, "#7D8FA8"))
write("picture-settings", gear("#5A6B80"))

# Header strip buttons: normal, hover, pressed.
def menu_bars(color):
    return "".join(f'<rect x="12" y="{y}" width="40" height="7" rx="3.5" fill="{color}"/>' for y in (15, 29, 43))

for name, draw in (("lock", lambda c: padlock(c)), ("settings", lambda c: gear(c, "#F6F6F6")), ("menu", menu_bars)):
    write(name, draw("#6B6B6B"))
    write(name + "-hover", draw(HOVER))
    write(name + "-pressed", draw(DARK))

# The tree's expand glyph (24 x 24 in the branch column): closed and open.
write("tree-closed", f'<circle cx="32" cy="32" r="22" fill="#E4E8EE"/><path d="M27 20l13 12-13 12" fill="none" stroke="#5A6B80" stroke-width="6" stroke-linecap="round" stroke-linejoin="round"/>')
write("tree-open", f'<circle cx="32" cy="32" r="22" fill="#E4E8EE"/><path d="M20 27l12 13 12-13" fill="none" stroke="#5A6B80" stroke-width="6" stroke-linecap="round" stroke-linejoin="round"/>')

# The badge drawn over a tree item's image when a clock needs attention
# (shown at about a third of the image).
write("attention", f'<path d="M32 5L61 57H3z" fill="{ORANGE}" stroke="#FFFFFF" stroke-width="5" stroke-linejoin="round"/>'
      f'<path d="M32 22v16" stroke="#FFFFFF" stroke-width="7" stroke-linecap="round"/><circle cx="32" cy="48" r="4.5" fill="#FFFFFF"/>')

files = sorted(f for f in os.listdir(HERE) if f.endswith(".svg"))
with open(os.path.join(HERE, "icons.qrc"), "w") as f:
    f.write('<!DOCTYPE RCC>\n<RCC version="1.0">\n<qresource prefix="/icons">\n')
    for name in files:
        f.write(f'  <file>{name}</file>\n')
    f.write('</qresource>\n</RCC>\n')
