// SPDX-License-Identifier: GPL-3.0-or-later
// Writes the recorded seeds of the corpora: what simulated clocks of both
// families answer to each clock operation (with and without block hashes),
// and settings and store files as the manager itself writes them.
//   fuzz_seeds CORPUS_DIR
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "clock_operations.h"
#include "config/serialization.h"
#include "config/store.h"
#include "device/providers.h"
#include "platform/registry.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Creates any missing parent folders, then writes the bytes in binary mode, replacing an existing
// file; an empty vector yields an empty file.
void writeFile(const std::filesystem::path& path, const Bytes& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                               static_cast<std::streamsize>(bytes.size()));
}

// Keeps everything the clock said.
class RecordingProvider : public testing_support::SimProvider {
 public:
  using SimProvider::SimProvider;
  // Passes the read through to the simulated clock and appends exactly the bytes it delivered, so
  // `answers` ends up holding everything the clock sent, in order.
  int receive(void* buffer, int length) override {
    const int n = SimProvider::receive(buffer, length);
    const auto* p = static_cast<const std::uint8_t*>(buffer);
    answers.insert(answers.end(), p, p + n);
    return n;
  }
  Bytes answers;
};

// Writes one seed for each family, each hash setting and each operation number: 2 × 2 ×
// 2·kClockOperations files under "clock_session".
void clockSeeds(const std::filesystem::path& dir) {
  for (const auto family : {clocksim::Family::M640, clocksim::Family::M210}) {
    for (const bool hashOff : {false, true}) {
      for (int op = 0; op < 2 * fuzzing::kClockOperations; ++op) {
        clocksim::ClockOptions options;
        options.family = family;
        options.machineId = 7;
        options.faults.hashOff = hashOff;
        // Each seed gets a freshly generated clock with the same options and data, so nothing from
        // one recording carries into the next.
        auto clock = std::make_shared<clocksim::Clock>(options);
        clocksim::SeedOptions seed;
        seed.users = 12;
        seed.days = 3;
        clock->generate(seed);
        auto provider = std::make_shared<RecordingProvider>(clock);
        provider->open();
        fuzzing::runClockOperation(provider, static_cast<std::uint8_t>(op));
        // Seed layout: the operation number as the first byte, then the recorded answers
        // unchanged.
        Bytes file(1 + provider->answers.size());
        file[0] = static_cast<std::uint8_t>(op);
        std::copy(provider->answers.begin(), provider->answers.end(), file.begin() + 1);
        char name[64];
        // For example family M210 with hashes off and op 5 gives "sim-m210-nohash-op05".
        std::snprintf(name, sizeof name, "sim-%s%s-op%02d", family == clocksim::Family::M640 ? "m640" : "m210",
                      hashOff ? "-nohash" : "", op);
        writeFile(dir / "clock_session" / name, file);
      }
    }
  }
}

// Sets every field shown to a non-default value, including non-ASCII names, a group with an empty
// second text and a device without a group, so the seeds cover more than the defaults.
config::Configuration sampleConfiguration() {
  config::Configuration cfg;
  cfg.work_dir = u"/home/ann/Documents/TABROX";
  cfg.server_address = 0xC0A80114;
  cfg.server_port = 4000;
  cfg.company_name = u"Acme 公司";
  cfg.company_desc = u"Head office";
  cfg.groups = {{u"Sales", u"", 12}, {u"研发", u"R&D", 7}};
  cfg.devices = {{u"Front door", 0x0123ABCD89ABCDEFull, 12, 3, 42}, {u"Back", 0x0102A0B0C0D0E0F1ull, config::kNoGroup, 1, 0}};
  cfg.auto_start = true;
  cfg.auto_download_period = config::kPeriodMonthly;
  cfg.auto_download_time = 90;
  cfg.auto_download_ever = true;
  cfg.auto_download_last_time = {2024, 6, 0, 30, 12, 0, 0, 0};
  cfg.password = u"$argon2id$v=19$m=65536,t=2,p=1$c2FsdHNhbHRzYWx0$aGFzaGhhc2hoYXNoaGFzaA";
  return cfg;
}

void settingsSeeds(const std::filesystem::path& dir) {
  // The default configuration becomes "ours-0.tpc" and the sample "ours-1.tpc".
  const config::Configuration configs[] = {config::Configuration{}, sampleConfiguration()};
  int i = 0;
  for (const auto& cfg : configs) {
    base::BlobWriter blob;
    base::Writer<base::BlobWriter> writer(blob);
    config::writeConfiguration(writer, cfg);
    writeFile(dir / "settings_file" / ("ours-" + std::to_string(i++) + ".tpc"), Bytes(blob.data(), blob.data() + blob.size()));
  }
}

void storeSeeds(const std::filesystem::path& dir) {
  // Removing the scratch file first makes the store hold only what this save writes.
  const std::filesystem::path scratch = std::filesystem::temp_directory_path() / "vodude2r-seed-store.reg";
  std::filesystem::remove(scratch);
  platform::RegistryFile store(scratch);
  config::save(store, sampleConfiguration());
  // The seed is the store read back and formatted, not the scratch file's own bytes.
  const std::string text = platform::formatRegistry(store.read());
  writeFile(dir / "registry_store" / "ours-saved.reg", Bytes(text.begin(), text.end()));
  // Both the store file and the ".lock" file beside it are removed so no scratch state remains.
  std::filesystem::remove(scratch);
  std::filesystem::remove(scratch.string() + ".lock");
}

}  // namespace

// Exits with 2 unless exactly one folder is given; otherwise fills its "clock_session",
// "settings_file" and "registry_store" subfolders.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_seeds CORPUS_DIR\n");
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  clockSeeds(dir);
  settingsSeeds(dir);
  storeSeeds(dir);
  return 0;
}
