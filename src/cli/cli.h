// SPDX-License-Identifier: GPL-3.0-or-later
// The headless front end: a table of commands over the core, a common
// option parser and the exit codes.
//
//   vodude2r-cli [--store FILE] [--lang LANG] [--yes] COMMAND [ARGS...]
//
// Exit codes: 0 success, 1 failure, 2 usage, 3 canceled, 4 finished with
// some clocks skipped.
#pragma once

#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "base/calendar.h"
#include "config/configuration.h"
#include "platform/registry.h"

namespace cli {

// kSkipped: the job ran to its end but left some clocks out (offline,
// wrong password, refused), so a script can tell a partial run from a
// complete one.
enum ExitCode : int { kSuccess = 0, kFailure = 1, kUsage = 2, kCanceled = 3, kSkipped = 4 };

// Raised by command code for a usage mistake; exit code 2.
struct UsageError {
  std::string message;
};

// What every command gets: the streams, the store and a way to ask.
struct Context {
  std::ostream& out;
  std::ostream& err;
  platform::RegistryFile store;
  bool assumeYes = false;
  // Asks a yes/no question on the terminal; nothing when none is attached.
  std::function<std::optional<bool>(const std::u16string& question)> ask;
  // The running CLI's own executable (to find the manager next to it).
  std::string self;

  // The stored configuration (a damaged store is reported and put aside).
  config::Configuration loadConfiguration();
  void saveConfiguration(const config::Configuration& cfg);
  // --yes, else the terminal's answer; false without either.
  bool confirm(const std::u16string& question);
  void error(const std::u16string& message);
};

// Arguments of one command: options are taken out by name, the rest are
// positional. Unknown options are usage errors.
class Args {
 public:
  explicit Args(std::vector<std::string> args) : args_(std::move(args)) {}
  std::optional<std::string> option(const std::string& name);  // --name VALUE or --name=VALUE
  bool flag(const std::string& name);
  // The positional arguments; raises UsageError for leftover options or a
  // count outside [min, max].
  std::vector<std::string> positional(std::size_t min, std::size_t max);

 private:
  std::vector<std::string> args_;
};

struct Command {
  const char* name;
  const char* usage;  // one line per subcommand
  int (*run)(Context& ctx, const std::string& sub, Args& args);
  bool subcommands = true;  // false: everything after the name is arguments
};

int runOrg(Context& ctx, const std::string& sub, Args& args);
int runSettings(Context& ctx, const std::string& sub, Args& args);
int runDownload(Context& ctx, const std::string& sub, Args& args);
int runStatus(Context& ctx, const std::string& sub, Args& args);
int runSyncTime(Context& ctx, const std::string& sub, Args& args);
int runUpload(Context& ctx, const std::string& sub, Args& args);
// --from and --to (YYYY-MM-DD) checked as the date dialogs check them
// (operations/period.h), at most maxDays days (0: any number); without
// either, the previous calendar month when there is a day limit. 0 or the
// text number of the broken rule.
std::uint32_t periodOption(Args& args, std::uint32_t maxDays, base::Period& period);
// --start YYYY-MM-DD as a day number, today without the option; nothing for
// a date the clocks cannot hold.
std::optional<std::int64_t> startDayOption(Args& args);

// The whole command line (without the program name). terminalIn is where
// questions are answered, null when no terminal is attached.
int runCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, std::istream* terminalIn,
           const std::string& self = {});

// Text helpers for the terminal.
std::string utf8(const std::u16string& text);
std::u16string utf16(const std::string& text);

}  // namespace cli
