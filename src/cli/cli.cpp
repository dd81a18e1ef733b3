// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/cli.h"

#include <iostream>

#include "base/exceptions.h"
#include "base/texts.h"
#include "base/utf.h"
#include "config/store.h"
#include "vodude2r_version.h"

namespace cli {

// Thin wrappers over base::toUtf8 and base::fromUtf8, so command code converts between terminal
// bytes and the core's UTF-16 text in one way.
std::string utf8(const std::u16string& text) { return base::toUtf8(text); }
std::u16string utf16(const std::string& text) { return base::fromUtf8(text); }

// The punch archive (archive_command.cpp).
int runArchive(Context& ctx, const std::string& sub, Args& args);

namespace {

// Later commands (download, upload) join this table.
const Command kCommands[] = {
    {"org",
     "org list\n"
     "org company NAME [--desc TEXT]\n"
     "org add-group NAME [--desc TEXT]\n"
     "org edit-group ID [--name NAME] [--desc TEXT]\n"
     "org remove-group ID [--yes]\n"
     "org add-clock UNIQUE_ID NAME [--group ID] [--device-id N] [--password DIGITS]\n"
     "org edit-clock UNIQUE_ID [--name NAME] [--group ID|none] [--device-id N] [--password DIGITS]\n"
     "org remove-clock UNIQUE_ID [--yes]",
     runOrg},
    {"settings",
     "settings show\n"
     "settings set [--server IPV4] [--port N] [--work-dir DIR] [--history-keep N] [--offline-hours N]\n"
     "             [--offset-seconds N] [--loss-days N] [--capacity-percent N] [--auto-start on|off]\n"
     "             [--auto-download daily|weekly|monthly|off] [--at HH:MM|DAY] [--archive URL|sqlite]\n"
     "settings export FILE\n"
     "settings import FILE",
     runSettings},
    {"download",
     "download attend-setting|management-log|attend-report|abnormal-report|attend-record|all [--from YYYY-MM-DD --to YYYY-MM-DD] [--node company|group:ID|clock:UNIQUE_ID] [--answer LIST] [--password-file FILE] [--quiet] [--scheduled] [--timing]\n"
     "download shift-setting [--start YYYY-MM-DD] [--node ...] [--answer LIST] [--password-file FILE] [--quiet] [--timing]\n"
     "download enroll-info [--dry-run] [--node ...] [--answer LIST] [--password-file FILE] [--quiet] [--timing]",
     runDownload},
    {"status",
     "status [--node company|group:ID|clock:UNIQUE_ID] [--watch | --detail | --json]",
     runStatus, false},
    {"sync-time",
     "sync-time [--node company|group:ID|clock:UNIQUE_ID] [--answer LIST] [--password-file FILE] [--quiet]",
     runSyncTime, false},
    {"upload",
     "upload attend-setting|shift-setting [--node company|group:ID|clock:UNIQUE_ID] [--file PATH] [--answer LIST] [--password-file FILE] [--quiet] [--timing]",
     runUpload},
    {"archive",
     "archive export --from YYYY-MM-DD --to YYYY-MM-DD [--node company|group:ID|clock:UNIQUE_ID] --format csv|json [--bom] [--output FILE]\n"
     "archive stats\n"
     "archive backup FILE\n"
     "archive copy --to URL|FILE [--from URL|FILE]",
     runArchive},
};

// Prints the synopsis, then the usage of every table entry split at its newlines with each line
// indented two spaces, then the notes. runCli sends it to out for --help and to err for a usage
// mistake.
void printUsage(std::ostream& out) {
  out << "usage: vodude2r-cli [--store FILE] [--lang en|zh_CN] [--yes] COMMAND ...\n       vodude2r-cli --help | --version\n\ncommands:\n";
  for (const auto& c : kCommands) {
    std::string usage = c.usage;
    std::size_t at = 0;
    // at moves from line start to line start. For "org list\norg company ..." the first pass
    // prints "  org list" and sets at just past the newline. On the last line find returns npos,
    // so the rest is printed and at becomes npos, which ends the loop.
    while (at != std::string::npos) {
      const std::size_t eol = usage.find('\n', at);
      out << "  " << usage.substr(at, eol == std::string::npos ? std::string::npos : eol - at) << "\n";
      at = eol == std::string::npos ? eol : eol + 1;
    }
  }
  // These notes are plain text and only stay true while they match the behavior of the commands
  // they describe.
  out << "\nThe store is VODUDE2R_STORE or $XDG_CONFIG_HOME/vodude2r/registry.reg unless --store names one.\n"
         "status probes every clock once (about ten seconds for one that does not answer); --watch\n"
         "keeps probing every two seconds and prints each change until Ctrl-C. --detail prints what is\n"
         "known of each clock (last contact, connection, downloads, failure, time offset, log fill,\n"
         "capacity) from the probe and the archive, --json the same as JSON; both end with status 4\n"
         "when a clock needs attention.\n"
         "sync-time asks its questions on the terminal; without one, --answer LIST answers them\n"
         "(for example retry*2,ignore) and the communication password comes from --password-file\n"
         "or VODUDE2R_COMM_PASSWORD.\n"
         "Exit status: 0 success, 1 failure, 2 usage, 3 canceled, 4 finished but some clocks were\n"
         "skipped (download and sync-time print one line per skipped clock with the reason:\n"
         "offline, refused or wrong password).\n"
         "settings set --auto-download needs auto-start on; --at is a whole hour (07:00) for daily, a\n"
         "day of the week (monday) for weekly, a day of the month (1 to 31) for monthly.\n"
         "download --scheduled marks the run as the scheduled download (its failures are those status\n"
         "--detail warns of).\n"
         "download enroll-info writes EnrollInfo.xls, or, when the node's folder holds one, synchronizes\n"
         "the clocks with it and rewrites it; it prints what changed per clock. --dry-run only prints\n"
         "what would change: no clock and no file is written.\n"
         "archive works on the punches kept in $XDG_DATA_HOME/vodude2r/archive.sqlite, or on the\n"
         "PostgreSQL server that settings set --archive postgresql://USER@HOST:PORT/DB?sslmode=... names\n"
         "(the password from ~/.pgpass): export writes one row per punch from --from to --to (both days\n"
         "whole) of the node's clocks (all clocks without --node) to FILE or stdout; stats counts them\n"
         "per clock; backup copies the file safely (a server's archive: pg_dump); copy adds every record,\n"
         "employee and clock fact to another archive (\"sqlite\" is the file), again without doubles.\n";
}

}  // namespace

// config::load fills a default-constructed configuration. When the store reports that it put a
// damaged file aside, the warning names both paths and the configuration is still returned, so the
// command goes on instead of failing.
config::Configuration Context::loadConfiguration() {
  config::Configuration cfg;
  config::load(store, cfg);
  if (auto aside = store.takeSetAsideNotice())
    err << "vodude2r-cli: warning: the store " << store.path().string()
        << " was damaged; it was kept as " << aside->string() << " and the defaults are used\n";
  return cfg;
}

void Context::saveConfiguration(const config::Configuration& cfg) { config::save(store, cfg); }

// Order matters. --yes answers before any prompt is shown. Without a terminal (ask unset) the
// answer is no, and a question the terminal leaves unanswered, such as at end of input, also
// counts as no.
bool Context::confirm(const std::u16string& question) {
  if (assumeYes) return true;
  if (!ask) return false;
  return ask(question).value_or(false);
}

void Context::error(const std::u16string& message) { err << "vodude2r-cli: " << utf8(message) << "\n"; }

// Takes the first occurrence before "--" in either form and erases its tokens, so a later
// positional() call does not see them as unknown options. Example: ["x", "--node", "group:3"]
// returns "group:3" and leaves ["x"]. The word after the name is taken even when it starts with a
// dash, and a name that ends the list is a UsageError.
std::optional<std::string> Args::option(const std::string& name) {
  for (std::size_t i = 0; i < args_.size(); ++i) {
    if (args_[i] == name) {
      if (i + 1 >= args_.size()) throw UsageError{name + " needs a value"};
      std::string value = args_[i + 1];
      args_.erase(args_.begin() + static_cast<std::ptrdiff_t>(i), args_.begin() + static_cast<std::ptrdiff_t>(i) + 2);
      return value;
    }
    if (args_[i].starts_with(name + "=")) {
      std::string value = args_[i].substr(name.size() + 1);
      args_.erase(args_.begin() + static_cast<std::ptrdiff_t>(i));
      return value;
    }
    if (args_[i] == "--") break;
  }
  return std::nullopt;
}

// Only an exact match counts, so "--quiet=1" stays behind and positional() reports it as an
// unknown option. Only the first occurrence is erased, so a repeated flag ends up there as well.
bool Args::flag(const std::string& name) {
  for (std::size_t i = 0; i < args_.size(); ++i) {
    if (args_[i] == "--") break;
    if (args_[i] == name) {
      args_.erase(args_.begin() + static_cast<std::ptrdiff_t>(i));
      return true;
    }
  }
  return false;
}

// Call this after every option() and flag() of the command, because anything left that starts with
// a dash is refused here. A lone "-" is positional; the first "--" is dropped and makes the rest
// literal. Example: positional(0, 0) over ["a"] raises "unexpected argument a".
std::vector<std::string> Args::positional(std::size_t min, std::size_t max) {
  std::vector<std::string> out;
  bool literal = false;
  for (const auto& a : args_) {
    if (!literal && a == "--") {
      literal = true;
      continue;
    }
    if (!literal && a.size() > 1 && a[0] == '-') throw UsageError{"unknown option " + a};
    out.push_back(a);
  }
  if (out.size() < min) throw UsageError{"missing arguments"};
  if (out.size() > max) throw UsageError{"unexpected argument " + out[max]};
  return out;
}

// Common options are taken first, then the command is looked up in kCommands and given a Context
// and its remaining arguments. Its return value is the exit code; exceptions from building the
// context or running the command become codes 1 or 2.
int runCli(const std::vector<std::string>& argv, std::ostream& out, std::ostream& err, std::istream* terminalIn,
           const std::string& self) {
  // The environment sets the language first, so a --lang on the command line overrides it.
  base::setUiLanguageFromEnvironment();
  std::vector<std::string> rest;
  std::optional<std::string> storePath;
  bool yes = false;
  bool help = false;
  // Common options may stand anywhere before a "--".
  for (std::size_t i = 0; i < argv.size(); ++i) {
    const std::string& a = argv[i];
    if (a == "--") {
      // The "--" itself is kept in rest so Args still sees where literal arguments begin.
      rest.insert(rest.end(), argv.begin() + static_cast<std::ptrdiff_t>(i), argv.end());
      break;
    }
    // Recognizes "--name VALUE", which consumes the next word by advancing i, and "--name=VALUE".
    // A name with no following word yields a one-character marker string that the --store branch
    // refuses.
    auto value = [&](const std::string& name) -> std::optional<std::string> {
      if (a == name) {
        if (i + 1 >= argv.size()) return std::string("\x01");
        return argv[++i];
      }
      if (a.starts_with(name + "=")) return a.substr(name.size() + 1);
      return std::nullopt;
    };
    if (auto v = value("--store")) {
      if (*v == "\x01" || v->empty()) {
        err << "vodude2r-cli: --store needs a file\n";
        return kUsage;
      }
      storePath = *v;
    } else if (auto l = value("--lang")) {
      // languageFromName gives 0 for a name it does not know, and that is a usage error before any
      // command runs.
      const std::uint16_t language = base::languageFromName(*l);
      if (language == 0) {
        err << "vodude2r-cli: unknown language '" << *l << "' (en or zh_CN)\n";
        return kUsage;
      }
      base::setUiLanguage(language);
    } else if (a == "--yes" || a == "-y") {
      yes = true;
    } else if (a == "--help" || a == "-h") {
      help = true;
    } else if (a == "--version") {
      // --version answers at once and returns, even when --help or a command came earlier on the
      // line.
      out << "vodude2r-cli " VODUDE2R_VERSION "\n";
      return kSuccess;
    } else {
      // Every other word, including the command name and its own options, stays in rest in its
      // order.
      rest.push_back(a);
    }
  }
  // --help succeeds with the text on out; an empty command line is a usage error with the text on
  // err.
  if (help || rest.empty()) {
    printUsage(help ? out : err);
    return help ? kSuccess : kUsage;
  }
  const Command* command = nullptr;
  for (const auto& c : kCommands)
    if (rest[0] == c.name) command = &c;
  // A command with subcommands needs its subcommand word. Entries listed with subcommands false,
  // such as status and sync-time, run on their name alone.
  if (command == nullptr || (command->subcommands && rest.size() < 2)) {
    err << "vodude2r-cli: " << (command == nullptr ? "unknown command '" + rest[0] + "'" : "missing subcommand")
        << "\n";
    printUsage(err);
    return kUsage;
  }
  try {
    // The store is opened inside the try, so any exception thrown while opening it is reported by
    // the handlers below.
    Context ctx{out, err, platform::RegistryFile(storePath ? std::filesystem::path(*storePath)
                                                            : platform::RegistryFile::defaultPath()),
                yes, {}, self};
    // Without a terminal ask stays empty, and confirm() answers no unless --yes was given.
    if (terminalIn != nullptr) {
      ctx.ask = [&out, terminalIn](const std::u16string& question) -> std::optional<bool> {
        // The prompt is flushed so it shows before getline blocks. Only y, Y and yes count as yes,
        // and end of input yields nothing.
        out << utf8(question) << " [y/N] " << std::flush;
        std::string answer;
        if (!std::getline(*terminalIn, answer)) return std::nullopt;
        return answer == "y" || answer == "Y" || answer == "yes";
      };
    }
    // Arguments start after the command name, and also after the subcommand word when the command
    // has one. Commands without subcommands get an empty sub.
    const std::size_t first = command->subcommands ? 2 : 1;
    Args args(std::vector<std::string>(rest.begin() + static_cast<std::ptrdiff_t>(first), rest.end()));
    return command->run(ctx, command->subcommands ? rest[1] : std::string(), args);
  } catch (const UsageError& e) {
    err << "vodude2r-cli: " << rest[0] << ": " << e.message << "\n";
    return kUsage;
  } catch (const base::Win32Exception& e) {
    // An empty message falls back to the unexpected-error text, and the numeric error code is
    // always appended.
    err << "vodude2r-cli: " << utf8(e.message().empty() ? base::loadText(base::text::kUnexpectedError) : e.message())
        << " (error " << e.error() << ")\n";
    return kFailure;
  } catch (const base::Exception& e) {
    err << "vodude2r-cli: " << utf8(e.message()) << "\n";
    return kFailure;
  } catch (const std::exception& e) {
    // Any other standard exception gets the generic text, with what() in parentheses.
    err << "vodude2r-cli: " << utf8(base::loadText(base::text::kUnexpectedError)) << " (" << e.what() << ")\n";
    return kFailure;
  }
}

}  // namespace cli
