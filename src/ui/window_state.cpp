// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/window_state.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "platform/files.h"
#include "platform/paths.h"

namespace ui {

namespace {

// loadWindowState rejects any other version, so a file in another format is ignored rather than
// misread.
constexpr int kVersion = 1;
// Larger than any screen: a value past it is damage, not a size.
constexpr int kLimit = 100000;
// A file this long is not ours.
constexpr std::streamsize kMaxFileBytes = 4096;

// The whole text must be one number within ±kLimit. For example, "12px" fails because ptr stops
// before end, "" fails, and "100001" fails the range check.
std::optional<int> number(const std::string& text) {
  int value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end || text.empty() || value < -kLimit || value > kLimit) return std::nullopt;
  return value;
}

}  // namespace

std::filesystem::path windowStatePath() {
  const std::filesystem::path home = platform::configHome();
  if (home.empty()) return {};
  return home / "vodude2r" / "window-state";
}

std::optional<WindowState> loadWindowState(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  // Reads one byte past the limit, so an over-long file can be detected: a gcount of 4097 is
  // greater than 4096, and the file is rejected.
  std::string content(static_cast<std::size_t>(kMaxFileBytes) + 1, '\0');
  in.read(content.data(), kMaxFileBytes + 1);
  if (in.gcount() > kMaxFileBytes) return std::nullopt;
  content.resize(static_cast<std::size_t>(in.gcount()));

  std::map<std::string, std::string> values;
  std::istringstream lines(content);
  std::string line;
  while (std::getline(lines, line)) {
    // Blank lines and "#" lines are skipped, which includes the header line that saveWindowState
    // writes.
    if (line.empty() || line[0] == '#') continue;
    const auto eq = line.find('=');
    // A line without '=' or a repeated key rejects the whole file (emplace returns false on a
    // duplicate). The value is everything after the first '='.
    if (eq == std::string::npos || !values.emplace(line.substr(0, eq), line.substr(eq + 1)).second)
      return std::nullopt;
  }
  auto field = [&](const char* key) -> std::optional<int> {
    const auto it = values.find(key);
    return it == values.end() ? std::nullopt : number(it->second);
  };
  const auto version = field("version");
  const auto x = field("x"), y = field("y"), width = field("width"), height = field("height");
  const auto maximized = field("maximized");
  // All six fields are required. The size must be positive and maximized exactly 0 or 1; any other
  // case returns nothing.
  if (!version || *version != kVersion || !x || !y || !width || !height || !maximized) return std::nullopt;
  if (*width <= 0 || *height <= 0 || (*maximized != 0 && *maximized != 1)) return std::nullopt;

  WindowState state;
  state.normal = QRect(*x, *y, *width, *height);
  state.maximized = *maximized == 1;
  // The splitter key is optional, and an empty value counts as none. A part that is negative or
  // not a number, as in "300,,200", rejects the whole file.
  if (const auto it = values.find("splitter"); it != values.end() && !it->second.empty()) {
    std::istringstream parts(it->second);
    std::string part;
    while (std::getline(parts, part, ',')) {
      const auto size = number(part);
      if (!size || *size < 0) return std::nullopt;
      state.splitter.append(*size);
    }
  }
  return state;
}

void saveWindowState(const std::filesystem::path& path, const WindowState& state) {
  std::ostringstream out;
  out << "# The window's place, written by vodude2r.\n"
      << "version=" << kVersion << '\n'
      << "x=" << state.normal.x() << '\n'
      << "y=" << state.normal.y() << '\n'
      << "width=" << state.normal.width() << '\n'
      << "height=" << state.normal.height() << '\n'
      << "maximized=" << (state.maximized ? 1 : 0) << '\n';
  if (!state.splitter.isEmpty()) {
    out << "splitter=";
    // The sizes are written comma-separated: {300, 500} gives "splitter=300,500".
    for (qsizetype i = 0; i < state.splitter.size(); ++i) out << (i ? "," : "") << state.splitter[i];
    out << '\n';
  }
  // The folder is created first so the atomic write has somewhere to go.
  platform::createPrivateDirectory(path.parent_path());
  platform::writeFileAtomically(path, out.str(), 0600);
}

QRect fitWithin(const QRect& client, const QMargins& frame, const QRect& area, QSize minimum) {
  // inner is where the client area may lie. For example, area (0,0) 1920x1080 with frame margins
  // 1, 30, 1, 1 gives inner (1,30) 1918x1049.
  const QRect inner = area.marginsRemoved(frame);
  // The size is shrunk to inner, then grown to minimum. A minimum larger than the screen therefore
  // wins, and the window overhangs.
  QRect fitted(client.topLeft(), client.size().boundedTo(inner.size()).expandedTo(minimum));
  // Right and bottom first, so that a window larger than the area keeps its
  // title bar and left edge on the screen.
  if (fitted.right() > inner.right()) fitted.moveRight(inner.right());
  if (fitted.bottom() > inner.bottom()) fitted.moveBottom(inner.bottom());
  // Left and top are moved last, so they win when the window is still wider or taller than inner.
  if (fitted.left() < inner.left()) fitted.moveLeft(inner.left());
  if (fitted.top() < inner.top()) fitted.moveTop(inner.top());
  return fitted;
}

Placement placeWindow(const WindowState& state, const QList<QRect>& screens, QSize minimum, QMargins frame) {
  Placement placement;
  placement.size = state.normal.size().expandedTo(minimum);
  // With no screens known, the stored position is kept and only the minimum size applies.
  if (screens.isEmpty()) {
    placement.position = state.normal.topLeft();
    return placement;
  }
  // Overlap is measured with the frame added, as the window will actually appear.
  const QRect framed = state.normal.marginsAdded(frame);
  const QRect* landing = nullptr;
  qint64 overlap = 0;
  for (const QRect& screen : screens) {
    const QRect seen = screen.intersected(framed);
    // The area is computed in 64 bits because kLimit squared overflows int. Since the comparison
    // is strict, a tie keeps the earlier screen, which puts the primary first.
    const qint64 area = seen.isValid() ? qint64(seen.width()) * seen.height() : 0;
    if (area > overlap) {
      overlap = area;
      landing = &screen;
    }
  }
  // A window that touches no screen gets no position, and its size is fitted to the first
  // (primary) screen.
  if (landing == nullptr) {
    placement.size = fitWithin(QRect(screens.front().topLeft(), placement.size), frame, screens.front(), minimum).size();
    return placement;
  }
  // For example, a 400x300 client at (1800,100) with 1-pixel side frames on a 1920-wide screen has
  // its right edge at 2199, past 1918. It is moved so its right edge is 1918 and its left edge
  // 1519.
  const QRect fitted = fitWithin(QRect(state.normal.topLeft(), placement.size), frame, *landing, minimum);
  placement.size = fitted.size();
  placement.position = fitted.topLeft();
  return placement;
}

}  // namespace ui
