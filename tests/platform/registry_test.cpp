// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/registry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "base/exceptions.h"
#include "support/temp_dir.h"

namespace {

using platform::RegistryKey;
using platform::RegValue;

// Reads the whole file as raw bytes; a file that cannot be opened gives an empty string.
std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Builds one key that holds the hard cases for the text format: quotes, backslashes and control
// characters in names and strings, a character outside the basic plane, a lone surrogate, an
// embedded zero unit, data whose length does not fit its type, empty data, a bare type number, an
// empty value name, nested subkeys and an empty subkey.
RegistryKey sample() {
  RegistryKey root;
  RegistryKey& key = root.createPath(u"Software\\DravoTek\\VodudE2R");
  key.setValue(u"version", RegValue::dword(20130630));
  key.setValue(u"work_dir", RegValue::string(u"/home/ann/Dokumente/TABROX"));
  key.setValue(u"tricky \"name\"\\", RegValue::string(u"quote\" back\\ tab\t nl\n \U0001F600 \x4E2D"));
  // 0xD800 with nothing after it is not valid UTF-16, yet it must come back unchanged.
  key.setValue(u"lone", RegValue::string(std::u16string(u"a\xD800z", 3)));
  key.setValue(u"with zero", RegValue::string(std::u16string(u"x\0", 2)));
  // A single byte cannot form a UTF-16 unit, so this string's data must survive as raw bytes.
  key.setValue(u"odd sz", RegValue{platform::kRegSz, {0x41}});
  // Two bytes where the type expects four.
  key.setValue(u"short dword", RegValue{platform::kRegDword, {1, 2}});
  key.setValue(u"empty", RegValue::binary(nullptr, 0));
  key.setValue(u"multi", RegValue{7, {0x61, 0, 0, 0}});
  key.setValue(u"", RegValue::string(u""));
  const std::uint8_t zeros[16] = {};
  key.setValue(u"auto_download_last_time", RegValue::binary(zeros, 16));
  key.createSubkey(u"groups").createSubkey(u"17").setValue(u"name", RegValue::string(u"Sales ]["));
  key.createSubkey(u"devices");  // an empty key survives
  return root;
}

// Formats the tree, parses it back and compares the whole of it, then checks a few lines of the
// text for their exact spelling.
TEST(RegistryText, RoundTripsEveryValueExactly) {
  const RegistryKey root = sample();
  const std::string text = platform::formatRegistry(root);
  auto back = platform::parseRegistry(text);
  ASSERT_TRUE(back.has_value()) << text;
  EXPECT_TRUE(*back == root) << text;
  // 20130630 is 0x01332b46, written as eight lowercase hex digits.
  EXPECT_NE(text.find("\"version\"=dword:01332b46"), std::string::npos) << text;
  EXPECT_NE(text.find("\"work_dir\"=\"/home/ann/Dokumente/TABROX\""), std::string::npos);
  EXPECT_NE(text.find("\"with zero\"=\"x\\u0000\""), std::string::npos);
  // Each part of the path is looked up without regard to letter case.
  EXPECT_NE(back->openPath(u"software\\dravotek\\vodude2r\\DEVICES"), nullptr);
}

TEST(RegistryText, RefusesWhatItDidNotWrite) {
  const std::string good = platform::formatRegistry(sample());
  // Each text must be refused: empty text, a foreign header, a value before any key, a dword with
  // too few digits, a non-hex digit, an unterminated string, an unknown escape, two names
  // differing only in case, a key with an empty part, bytes that are not valid UTF-8, and a good
  // file cut short with junk appended.
  const std::vector<std::string> bad = {
      "",
      "REGEDIT4\n[HKEY_CURRENT_USER]\n",
      "; vodude2r registry 1\n\"orphan\"=dword:00000001\n",
      "; vodude2r registry 1\n[a]\n\"x\"=dword:1\n",
      "; vodude2r registry 1\n[a]\n\"x\"=hex:0g\n",
      "; vodude2r registry 1\n[a]\n\"x\"=\"unterminated\n",
      "; vodude2r registry 1\n[a]\n\"x\"=\"bad \\q escape\"\n",
      "; vodude2r registry 1\n[a]\n\"x\"=dword:00000001\n\"X\"=dword:00000002\n",
      "; vodude2r registry 1\n[a\\\\b]\n",
      "; vodude2r registry 1\n[a]\n\"x\"=\"\xC3\x28\"\n",
      good.substr(0, good.size() / 2) + "\x01garbage",
  };
  for (const auto& text : bad) EXPECT_FALSE(platform::parseRegistry(text).has_value()) << text;
}

TEST(RegistryKeys, NamesIgnoreLetterCaseAndRefuseSeparators) {
  RegistryKey root;
  root.createSubkey(u"b");
  root.createSubkey(u"A");
  root.createSubkey(u"c");
  // A name that matches ignoring case returns the existing key, which keeps its first spelling
  // "A".
  EXPECT_EQ(&root.createSubkey(u"a"), root.openSubkey(u"A"));
  // Names are listed in order without regard to case: A, b, c.
  EXPECT_EQ(root.subkeyNames(), (std::vector<std::u16string>{u"A", u"b", u"c"}));
  EXPECT_THROW(root.createSubkey(u"x\\y"), base::Win32Exception);
  EXPECT_THROW(root.createSubkey(u""), base::Win32Exception);
  // "B" finds "b"; once it is removed, a second delete reports that nothing was there.
  EXPECT_TRUE(root.deleteSubkey(u"B"));
  EXPECT_FALSE(root.deleteSubkey(u"b"));
  root.setValue(u"V", RegValue::dword(1));
  root.setValue(u"v", RegValue::dword(2));
  // Setting "v" replaces the value stored under "V" but keeps the stored name.
  EXPECT_EQ(root.valueNames(), std::vector<std::u16string>{u"V"});
  EXPECT_EQ(*root.queryValue(u"v"), RegValue::dword(2));
}

// The store creates its missing parent folder and writes with owner-only permissions. It leaves
// the file unchanged when the update callback throws, and it moves an unreadable file aside and
// reports that once.
TEST(RegistryFile, WritesPrivatelyAndKeepsADamagedFileAside) {
  testing_support::TempDir dir;
  const auto path = dir.path() / "sub" / "registry.reg";
  platform::RegistryFile store(path);
  EXPECT_TRUE(store.read().empty());
  store.update([](RegistryKey& root) { root = sample(); });
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // Only the owner may read or write the file.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(store.read() == sample());

  // A change that raises writes nothing.
  EXPECT_THROW(store.update([](RegistryKey& root) {
    root.deleteSubkey(u"Software");
    throw base::Exception(u"stop");
  }),
               base::Exception);
  EXPECT_TRUE(store.read() == sample());

  // Overwrites the store with bytes that are not in the format.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << "\x7f" "ELF not a store";
  EXPECT_TRUE(store.read().empty());
  const auto aside = store.takeSetAsideNotice();
  ASSERT_TRUE(aside.has_value());
  EXPECT_EQ(slurp(*aside), "\x7f" "ELF not a store");
  // The damaged file was moved, not copied, so the next write starts from nothing.
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_FALSE(store.takeSetAsideNotice().has_value());
}

// Forked children update the same file at the same time. The final count of 40 holds only if each
// read-modify-write runs alone, so a lost update shows as a smaller number.
TEST(RegistryFile, SerialisesConcurrentWriters) {
  testing_support::TempDir dir;
  const auto path = dir.path() / "registry.reg";
  constexpr int kChildren = 4, kRounds = 10;
  std::vector<pid_t> pids;
  for (int c = 0; c < kChildren; ++c) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      platform::RegistryFile store(path);
      for (int i = 0; i < kRounds; ++i) {
        store.update([](RegistryKey& root) {
          RegistryKey& k = root.createPath(u"counter");
          const RegValue* v = k.queryValue(u"n");
          // Reads the low two bytes, least significant first; this is enough for counts up to
          // 65535.
          const std::uint32_t n = v ? (v->data[0] | v->data[1] << 8) : 0;
          k.setValue(u"n", RegValue::dword(n + 1));
        });
      }
      // _exit skips the destructors and exit handlers the child inherited from the parent,
      // including those of its copy of the TempDir.
      _exit(0);
    }
    pids.push_back(pid);
  }
  for (pid_t pid : pids) {
    int status = 0;
    waitpid(pid, &status, 0);
    // Every child must have ended normally with status 0.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  platform::RegistryFile store(path);
  const RegistryKey root = store.read();
  const RegValue* n = root.openPath(u"counter")->queryValue(u"n");
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(*n, RegValue::dword(kChildren * kRounds));
}

}  // namespace
