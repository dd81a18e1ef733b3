// SPDX-License-Identifier: GPL-3.0-or-later
// Opens workbooks with the independent readers (xlrd, olefile, run with the
// system's /usr/bin/python3) and returns what they saw, for comparison with
// what the engine was asked to write.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace engine_testing {

inline std::string runCommand(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buf[4096];
  for (std::size_t n; (n = fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
  pclose(pipe);
  return out;
}

// Runs a script (written to a file, so no shell quoting) with the file as
// its argument.
inline std::string runPython(const std::string& script, const std::filesystem::path& file) {
  const auto scriptPath = file.parent_path() / (file.filename().string() + ".py");
  std::ofstream(scriptPath) << script;
  return runCommand("/usr/bin/python3 '" + scriptPath.string() + "' '" + file.string() + "' 2>&1");
}

inline void writeBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::string utf8(std::u16string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    std::uint32_t c = s[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < s.size()) c = 0x10000 + ((c - 0xD800) << 10) + (s[++i] - 0xDC00);
    if (c < 0x80) out += static_cast<char>(c);
    else if (c < 0x800) out += {static_cast<char>(0xC0 | c >> 6), static_cast<char>(0x80 | (c & 0x3F))};
    else if (c < 0x10000)
      out += {static_cast<char>(0xE0 | c >> 12), static_cast<char>(0x80 | (c >> 6 & 0x3F)), static_cast<char>(0x80 | (c & 0x3F))};
    else
      out += {static_cast<char>(0xF0 | c >> 18), static_cast<char>(0x80 | (c >> 12 & 0x3F)), static_cast<char>(0x80 | (c >> 6 & 0x3F)),
              static_cast<char>(0x80 | (c & 0x3F))};
  }
  return out;
}

// One cell as xlrd reports it: its type and its value as text (texts as
// they are, numbers with repr, dates as "Y-M-D h:m:s" from xldate_as_tuple).
struct XlrdCell {
  int type;
  std::string value;
  bool operator==(const XlrdCell& o) const { return type == o.type && value == o.value; }
};
inline std::ostream& operator<<(std::ostream& os, const XlrdCell& c) { return os << "{" << c.type << ", " << c.value << "}"; }

enum XlrdType { kXlEmpty = 0, kXlText = 1, kXlNumber = 2, kXlDate = 3, kXlBool = 4, kXlError = 5, kXlBlank = 6 };

struct XlrdSheet {
  std::string name;
  std::map<std::pair<int, int>, XlrdCell> cells;  // every non-empty cell
};

struct XlrdBook {
  std::string error;  // xlrd's complaint, empty when it opened the file
  std::vector<XlrdSheet> sheets;
  std::vector<std::string> sharedStrings;
};

// Fields are hex-encoded UTF-8 so texts with line feeds or tabs pass intact.
inline XlrdBook readWithXlrd(const std::filesystem::path& file) {
  const std::string script =
      "import sys, xlrd\n"
      "h = lambda s: s.encode('utf-8').hex() or '-'\n"
      "try:\n"
      "  b = xlrd.open_workbook(sys.argv[1], on_demand=True, formatting_info=True)\n"
      "except Exception as e:\n"
      "  print('ERROR', h(repr(e))); sys.exit(0)\n"
      "for s in b._sharedstrings: print('T', h(s))\n"
      "for sh in b.sheets():\n"
      "  print('S', h(sh.name))\n"
      "  for r in range(sh.nrows):\n"
      "    for c in range(sh.ncols):\n"
      "      x = sh.cell(r, c)\n"
      "      if x.ctype == 0: continue\n"
      "      if x.ctype == 1: v = x.value\n"
      "      elif x.ctype == 3:\n"
      "        t = xlrd.xldate_as_tuple(x.value, b.datemode); v = '%d-%d-%d %d:%d:%d' % t\n"
      "      else: v = repr(x.value)\n"
      "      print('C', r, c, x.ctype, h(v))\n";
  const std::string out = runPython(script, file);
  XlrdBook book;
  auto unhex = [](const std::string& s) {
    std::string r;
    if (s == "-") return r;
    for (std::size_t i = 0; i + 1 < s.size(); i += 2) r += static_cast<char>(std::stoi(s.substr(i, 2), nullptr, 16));
    return r;
  };
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream f(line);
    std::string tag;
    f >> tag;
    if (tag == "ERROR") {
      std::string e;
      f >> e;
      book.error = unhex(e);
    } else if (tag == "T") {
      std::string v;
      f >> v;
      book.sharedStrings.push_back(unhex(v));
    } else if (tag == "S") {
      std::string v;
      f >> v;
      book.sheets.push_back({unhex(v), {}});
    } else if (tag == "C" && !book.sheets.empty()) {
      int r, c, t;
      std::string v;
      f >> r >> c >> t >> v;
      book.sheets.back().cells[{r, c}] = {t, unhex(v)};
    } else if (!line.empty()) {
      book.error += line + "\n";  // a traceback
    }
  }
  return book;
}

// Stream paths and sizes as olefile sees them, strictly.
inline std::map<std::string, std::size_t> readWithOlefile(const std::filesystem::path& file) {
  const std::string script =
      "import olefile, sys\n"
      "o = olefile.OleFileIO(sys.argv[1], raise_defects=olefile.DEFECT_INCORRECT)\n"
      "for e in o.listdir(streams=True, storages=False):\n"
      "  print('/' + '/'.join(e).encode('unicode_escape').decode(), len(o.openstream(e).read()))\n";
  const std::string out = runPython(script, file);
  std::map<std::string, std::size_t> streams;
  std::istringstream lines(out);
  std::string name;
  std::size_t size;
  while (lines >> name >> size) streams[name] = size;
  if (streams.empty()) ADD_FAILURE() << "olefile: " << out;
  return streams;
}

}  // namespace engine_testing
