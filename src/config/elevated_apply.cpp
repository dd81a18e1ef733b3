// SPDX-License-Identifier: GPL-3.0-or-later
#include "config/elevated_apply.h"

#include <cerrno>
#include <cstdlib>

#include "base/exceptions.h"
#include "base/format.h"
#include "base/serializer.h"
#include "base/texts.h"
#include "base/utf.h"
#include "config/organization.h"
#include "config/serialization.h"
#include "config/store.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace config {

namespace {

// Removes the FIFO whatever way the server leaves.
class FifoName {
 public:
  explicit FifoName(std::filesystem::path path) : path_(std::move(path)) {}
  // Removal errors are ignored so that the destructor never throws, even during unwinding.
  ~FifoName() {
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }
  FifoName(const FifoName&) = delete;
  FifoName& operator=(const FifoName&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

std::unique_ptr<FifoName> createPipe() {
  const auto pid = static_cast<std::uint32_t>(platform::currentProcessId());
  // The counter only rises while the name already exists. Any other error from createFifo is
  // raised with its errno.
  for (std::int32_t counter = 0;; ++counter) {
    std::filesystem::path path = applyPipePath(pid, counter);
    const int error = platform::createFifo(path);
    if (error == 0) return std::make_unique<FifoName>(std::move(path));
    if (error != EEXIST) throw base::Win32Exception(static_cast<std::uint32_t>(error));
  }
}

// Under pkexec the child runs as root; the login entry belongs to the user,
// whose own process writes it after the child succeeded.
bool runningForAnotherUser() {
  // Compares the decimal effective user id with the text of PKEXEC_UID; when the variable is
  // unset, the user counts as the same.
  const char* uid = std::getenv("PKEXEC_UID");
  return uid != nullptr && std::to_string(::geteuid()) != uid;
}

}  // namespace

std::filesystem::path applyPipePath(std::uint32_t processId, std::int32_t counter) {
  return platform::runtimeDirectory() /
         base::toUtf8(base::Format(u"vodude2r_config_81C218AE37EF_{0}_{1}", processId, counter));
}

bool applyElevated(platform::RegistryFile& store, Configuration& global, const Configuration& oldCfg,
                   const Configuration& newCfg, const std::filesystem::path& program) {
  // Both configurations are serialized, old first, before the FIFO or child exist; runApplyMode
  // reads them in the same order.
  const std::filesystem::path self = program.empty() ? platform::executablePath() : program;
  if (self.empty()) throw base::Exception(u"Unexpected error");

  base::BlobWriter blob;
  base::Writer<base::BlobWriter> writer(blob);
  writeConfiguration(writer, oldCfg);
  writeConfiguration(writer, newCfg);

  const auto pipe = createPipe();
  std::vector<std::string> argv = platform::elevationCommand();
  // An empty elevation command means the program is started directly, so the declined and 127
  // codes are not checked for it.
  const bool elevated = !argv.empty();
  argv.push_back(self.string());
  argv.push_back("-apply");
  argv.push_back(pipe->path().string());
  const int child = platform::spawnProcess(argv);

  std::optional<int> earlyExit;
  platform::FifoWriter fifo;
  bool connected = false;
  try {
    // While connect waits for a reader, the callback polls the child; it returns true once the
    // child has exited, recording its exit code.
    connected = fifo.connect(pipe->path(), [&]() {
      earlyExit = platform::pollProcess(child);
      return earlyExit.has_value();
    });
  } catch (...) {
    // The child is reaped before the error propagates.
    platform::waitProcess(child);
    throw;
  }
  if (!connected) {
    if (elevated && *earlyExit == platform::kElevationDeclined) {
      load(store, global);
      return false;
    }
    if (elevated && *earlyExit == 127) throw base::Win32Exception(EACCES);
    throw base::Exception(base::loadText(text::kCouldNotSaveConfiguration));
  }

  std::uint8_t header[4];
  const auto n = static_cast<std::uint32_t>(blob.size());
  // Little-endian length: n = 300 gives the bytes 2C 01 00 00.
  for (int i = 0; i < 4; ++i) header[i] = static_cast<std::uint8_t>(n >> (8 * i));
  const bool written = fifo.writeAll(header, 4) && fifo.writeAll(blob.data(), blob.size());
  // Closing before waiting lets the reader see end of file instead of waiting for more data.
  fifo.close();
  const int code = platform::waitProcess(child);
  // The write failure is reported only after the child has been reaped.
  if (!written) throw base::Exception(u"Cannot write to file.");
  if (code != 0) throw base::Exception(base::loadText(text::kCouldNotSaveConfiguration));
  // The login entry is per user: make sure it matches, whoever the child ran
  // as. It starts the manager, not whichever program asked (the CLI).
  applyAutoStartEntry(oldCfg, newCfg, self);
  return true;
}

std::int32_t runApplyMode(const std::u16string& pipeName) {
  try {
    const platform::FifoMessage message = platform::readFifoMessage(base::toUtf8(pipeName));
    // The open error becomes the exit code, as the protocol in the header describes.
    if (message.openError != 0) return message.openError;
    if (!message.payload) return -1;
    base::BlobReader source(message.payload->data(), message.payload->size());
    base::Reader<base::BlobReader> reader(source);
    Configuration oldCfg, newCfg;
    readConfiguration(reader, oldCfg);
    readConfiguration(reader, newCfg);
    AutoStartOptions options;
    // Under pkexec for another user, the login entry is left to the user's own process.
    options.entry = !runningForAnotherUser();
    applyAutoStart(oldCfg, newCfg, options);
    return 0;
  } catch (...) {
    return -1;
  }
}

}  // namespace config
