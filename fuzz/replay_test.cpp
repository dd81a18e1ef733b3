// SPDX-License-Identifier: GPL-3.0-or-later
// Replays every corpus file through its entry point, without fuzzing, so
// that an input that once crashed or hung a parser shows up as a failed
// test. A property that fails stops the process (the entry points trap);
// the test then fails with the name of the file being replayed, which it
// prints before each run.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#define FUZZ_ENTRY(name) extern "C" int fuzz_##name(const std::uint8_t* data, std::size_t size);
FUZZ_ENTRY(compound_file)
FUZZ_ENTRY(file_system)
FUZZ_ENTRY(log_stream)
FUZZ_ENTRY(biff_records)
FUZZ_ENTRY(p2p_messages)
FUZZ_ENTRY(rudp_protocol)
FUZZ_ENTRY(clock_session)
FUZZ_ENTRY(settings_file)
FUZZ_ENTRY(registry_store)
FUZZ_ENTRY(upload_reader)

namespace {

using Entry = int (*)(const std::uint8_t*, std::size_t);

struct Target {
  const char* name;
  Entry entry;
};

const Target kTargets[] = {
    {"compound_file", fuzz_compound_file}, {"file_system", fuzz_file_system},   {"log_stream", fuzz_log_stream},
    {"biff_records", fuzz_biff_records},   {"p2p_messages", fuzz_p2p_messages}, {"rudp_protocol", fuzz_rudp_protocol},
    {"clock_session", fuzz_clock_session}, {"settings_file", fuzz_settings_file}, {"registry_store", fuzz_registry_store},
    {"upload_reader", fuzz_upload_reader},
};

std::vector<std::filesystem::path> filesIn(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> files;
  if (!std::filesystem::is_directory(folder)) return files;
  for (const auto& e : std::filesystem::directory_iterator(folder))
    if (e.is_regular_file()) files.push_back(e.path());
  std::sort(files.begin(), files.end());
  return files;
}


void replay(const Target& target, const std::filesystem::path& folder, std::size_t& count) {
  for (const auto& file : filesIn(folder)) {
    std::ifstream in(file, std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::cerr << "replay " << target.name << " " << file.filename().string() << "\n";
    // The one-second bound is enforced by the fuzz runs (-timeout); here a
    // hanging input shows as the test's own time-out.
    target.entry(bytes.data(), bytes.size());
    ++count;
  }
}

class Replay : public ::testing::TestWithParam<Target> {};

TEST_P(Replay, EveryCorpusFileRunsCleanly) {
  const Target& target = GetParam();
  std::size_t count = 0;
  replay(target, std::filesystem::path(VODUDE2R_CORPUS_DIR) / target.name, count);
  EXPECT_GT(count, 0u) << "no corpus for " << target.name;
}

// Inputs that once showed a fault are kept in the corpus under a name
// starting with "regression-" (for example the empty "\005SummaryInformation"
// stream that handed memcpy a null buffer).
INSTANTIATE_TEST_SUITE_P(Targets, Replay, ::testing::ValuesIn(kTargets),
                         [](const ::testing::TestParamInfo<Target>& param) { return std::string(param.param.name); });

}  // namespace
