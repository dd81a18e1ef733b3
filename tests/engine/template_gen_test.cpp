// SPDX-License-Identifier: GPL-3.0-or-later
// The template generator run as the build runs it, with a sheet password of
// its own choosing: the protected sheets carry the password's verifier as
// Excel computes it (checked against xlwt's implementation).
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "xls_probe.h"

namespace {

std::vector<unsigned> arrayValues(const std::string& source, const std::string& name) {
  const auto start = source.find("const std::uint8_t " + name + "[] = {");
  if (start == std::string::npos) return {};
  const auto end = source.find("};", start);
  std::istringstream values(source.substr(source.find('{', start) + 1, end - source.find('{', start) - 1));
  std::vector<unsigned> out;
  std::string v;
  while (std::getline(values, v, ','))
    if (v.find_first_of("0123456789") != std::string::npos) out.push_back(static_cast<unsigned>(std::stoul(v)));
  return out;
}

// The PASSWORD record's value in a block, -1 when the block has none.
long passwordIn(const std::vector<unsigned>& block) {
  for (std::size_t at = 0; at + 4 <= block.size();) {
    const unsigned type = block[at] | block[at + 1] << 8, length = block[at + 2] | block[at + 3] << 8;
    if (type == 0x0013 && length == 2) return block[at + 4] | block[at + 5] << 8;
    at += 4 + length;
  }
  return -1;
}

TEST(TemplateGenerator, SheetPasswordIsASettingAndItsVerifierIsExcels) {
  testing_support::TempDir dir;
  std::filesystem::create_directories(dir.path() / "engine");
  for (const std::string password : {"", "Tabro-2015", "x"}) {
    SCOPED_TRACE(password);
    const std::string command = std::string(VODUDE2R_TEMPLATE_GEN) + " --out-dir '" + dir.path().string() +
                                "' --sheet-password '" + password + "' 2>&1; echo rc=$?";
    ASSERT_NE(engine_testing::runCommand(command).find("rc=0"), std::string::npos);
    std::ifstream in(dir.path() / "engine" / "template_data.cpp");
    std::stringstream source;
    source << in.rdbuf();
    const std::string expected = engine_testing::runPython(
        "from xlwt.BIFFRecords import PasswordRecord\n"
        "print(PasswordRecord().passwd_hash('" + password + "'))\n",
        dir.path() / "verifier");
    for (const char* block : {"kBlockAttendSetting0", "kBlockManagementLog0"}) {
      const auto bytes = arrayValues(source.str(), block);
      ASSERT_FALSE(bytes.empty()) << block;
      if (password.empty()) EXPECT_EQ(passwordIn(bytes), -1) << block;  // protected without a password
      else EXPECT_EQ(std::to_string(passwordIn(bytes)) + "\n", expected) << block;
    }
  }
}

}  // namespace
