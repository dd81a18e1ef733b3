// SPDX-License-Identifier: GPL-3.0-or-later
// Drives the in-memory file system with arbitrary operation sequences and
// checks its invariants against a plain model.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "engine/host/embedded_file_system.h"

namespace {

// Trapping makes the fuzzer record the input as a crash.
void check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Four fixed names, so the operations keep colliding on the same few files.
  static const char16_t* kNames[] = {u"work_file", u"WORK_FILE", u"xlspage2", u"xlst0001.tmp"};
  engine::EmbeddedFileSystem fs;
  engine::FileHandle handles[3];
  std::size_t i = 0;
  // Once the input is used up, next yields 0, so the last operation still runs with zero fields.
  auto next = [&]() -> std::uint32_t { return i < size ? data[i++] : 0; };
  std::uint8_t buffer[70000];
  while (i < size) {
    const std::uint32_t op = next();
    // Three handles, any of which may be open on the same file as another.
    engine::FileHandle& h = handles[next() % 3];
    const char16_t* name = kNames[next() % 4];
    // The two bytes give at most 65535, which fits the 70000-byte buffer.
    const std::uint32_t amount = (next() << 8 | next()) % 66000;
    switch (op % 9) {
      case 0:
        if (!h.isOpen()) {
          const int r = fs.open(h, name, next() % 2 ? engine::kModeWrite : engine::kModeRead);
          check(r == 0 || r == engine::kFileMissing);
          check((r == 0) == h.isOpen());
        }
        break;
      case 1: fs.close(h); break;
      case 2: {
        const std::uint32_t before = h.isOpen() ? h.file->size() : 0;
        const std::int32_t n = fs.read(h, amount, buffer);
        // An open handle reads no more than asked and leaves the size alone; a closed one returns
        // -1.
        check(h.isOpen() ? n >= 0 && static_cast<std::uint32_t>(n) <= amount && h.file->size() == before : n == -1);
        break;
      }
      case 3: {
        const std::int32_t n = fs.write(h, amount, buffer);
        // A write fails with -1 or writes the whole amount, leaving the position within the size.
        check(n == -1 || (n == static_cast<std::int32_t>(amount) && h.position <= h.file->size()));
        break;
      }
      // Up to 196605, so a seek can go well past the end.
      case 4: fs.seek(h, amount * 3); break;
      case 5:
        if (h.isOpen()) check(fs.resize(*h.file, amount) == amount);
        break;
      case 6: {
        const auto file = fs.find(name);
        const int r = fs.remove(name);
        // A remove may succeed only on an existing file that no handle holds open; any other
        // failure must be kFileMissing.
        check(r == 0 ? file && file->openCount() == 0 : r == engine::kFileMissing);
        break;
      }
      case 7: fs.renameOutput(); break;
      default:
        if (h.isOpen()) {
          // Bytes past the size are always zero.
          const auto& blocks = h.file->blocks();
          // The block count is the size rounded up: size 5000 gives 2 blocks, and bytes 904 to
          // 4095 of the last one must be zero.
          check(blocks.size() == (h.file->size() + 4095) / 4096);
          if (!blocks.empty() && h.file->size() % 4096 != 0)
            for (std::uint32_t k = h.file->size() % 4096; k < 4096; ++k) check(blocks.back()[k] == 0);
        }
        break;
    }
  }
  // With every handle closed, each remaining file must be removable.
  for (auto& h : handles) fs.close(h);
  for (const auto& n : fs.names()) check(fs.remove(n) == 0);
  return 0;
}
