// SPDX-License-Identifier: GPL-3.0-or-later
// A settings file from someone else: the bytes go to a file and are read the
// way an import reads them. A record that reads must write back to as many
// bytes as it was read from and read again to an equal record. (The import's
// last step, hashing a clear-text manager password, costs the same fixed
// time and memory for any file and is left out here.)
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "base/exceptions.h"
#include "base/serializer.h"
#include "base/stream.h"
#include "config/serialization.h"
#include "fuzz_check.h"

using fuzzing::check;

namespace {

const std::filesystem::path& scratchFile() {
  static const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("vodude2r-fuzz-settings-" + std::to_string(::getpid()) + ".tpc");
  return path;
}

bool readFile(config::Configuration& cfg, std::size_t& used) {
  try {
    base::Ref<base::ExclusiveFileInputStream> stream(new base::ExclusiveFileInputStream(scratchFile()));
    base::InputStreamReader source(*stream);
    base::Reader<base::InputStreamReader> reader(source);
    const std::uint64_t before = source.remaining();
    config::readConfiguration(reader, cfg);
    used = static_cast<std::size_t>(before - source.remaining());
    return true;
  } catch (const base::Exception&) {
    return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::FILE* f = std::fopen(scratchFile().c_str(), "wb");
  check(f != nullptr);
  check(std::fwrite(data, 1, size, f) == size);
  std::fclose(f);

  config::Configuration cfg;
  std::size_t used = 0;
  if (readFile(cfg, used)) {
    base::BlobWriter blob;
    base::Writer<base::BlobWriter> writer(blob);
    config::writeConfiguration(writer, cfg);
    // Same length; the bytes may differ only where the reader is lenient
    // (any non-zero byte is true).
    check(blob.size() == used);
    base::BlobReader back(blob.data(), blob.size());
    base::Reader<base::BlobReader> reader(back);
    config::Configuration again;
    config::readConfiguration(reader, again);
    check(again == cfg && back.remaining() == 0);
  }
  std::filesystem::remove(scratchFile());
  return 0;
}
