#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
# Edits a workbook the way a user types into LibreOffice Calc, through its
# UNO API, and saves it as an Excel 97-2003 workbook.
#   upload-corpus-edit.py PORT INPUT OUTPUT CELL=TEXT ...
# TEXT is entered as typed input (so "8:5" becomes a time and "2024-08-21"
# a date); an empty TEXT clears the cell.
import sys
import time

import uno
from com.sun.star.beans import PropertyValue


def prop(name, value):
    p = PropertyValue()
    p.Name = name
    p.Value = value
    return p


def connect(port):
    local = uno.getComponentContext()
    resolver = local.ServiceManager.createInstanceWithContext("com.sun.star.bridge.UnoUrlResolver", local)
    for _ in range(100):
        try:
            return resolver.resolve("uno:socket,host=127.0.0.1,port=%s;urp;StarOffice.ComponentContext" % port)
        except Exception:
            time.sleep(0.2)
    raise SystemExit("cannot reach LibreOffice on port %s" % port)


def main():
    port, source, target = sys.argv[1:4]
    context = connect(port)
    desktop = context.ServiceManager.createInstanceWithContext("com.sun.star.frame.Desktop", context)
    document = desktop.loadComponentFromURL(uno.systemPathToFileUrl(source), "_blank", 0, (prop("Hidden", True),))
    sheet = document.Sheets.getByIndex(0)
    for edit in sys.argv[4:]:
        cell, text = edit.split("=", 1)
        target_cell = sheet.getCellRangeByName(cell)
        if text:
            target_cell.setFormula(text)
        else:
            target_cell.setString("")
            target_cell.setFormula("")
    document.storeToURL(uno.systemPathToFileUrl(target), (prop("FilterName", "MS Excel 97"),))
    document.close(True)


main()
