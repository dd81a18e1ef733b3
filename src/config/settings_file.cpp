// SPDX-License-Identifier: GPL-3.0-or-later
#include "config/settings_file.h"

#include "base/serializer.h"
#include "base/stream.h"
#include "config/password.h"
#include "config/serialization.h"
#include "platform/files.h"

namespace config {

// The file is made by platform::createPrivateFile before the stream opens it, so the record is
// written into a file created with that function's access rules. close is called explicitly, so a
// failure while finishing the write is raised here.
void exportSettings(const std::filesystem::path& path, const Configuration& cfg) {
  platform::createPrivateFile(path);
  base::Ref<base::ExclusiveFileOutputStream> stream(new base::ExclusiveFileOutputStream(path));
  base::OutputStreamWriter sink(*stream);
  base::Writer<base::OutputStreamWriter> writer(sink);
  writeConfiguration(writer, cfg);
  stream->close();
}

Configuration importSettings(const std::filesystem::path& path) {
  base::Ref<base::ExclusiveFileInputStream> stream(new base::ExclusiveFileInputStream(path));
  base::InputStreamReader source(*stream);
  base::Reader<base::InputStreamReader> reader(source);
  Configuration cfg;
  readConfiguration(reader, cfg);
  // A manager password read in clear text is replaced by its hash, as load does for the store.
  protectManagerPassword(cfg);
  return cfg;
}

}  // namespace config
