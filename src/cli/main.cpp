// SPDX-License-Identifier: GPL-3.0-or-later
#include <iostream>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "platform/paths.h"
#include "platform/process.h"

// Drops the program name from the arguments. Standard input is offered for questions only when it
// is a terminal. The executable's path is passed on so commands can find programs beside it.
int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return cli::runCli(args, std::cout, std::cerr, platform::stdinIsTerminal() ? &std::cin : nullptr,
                     platform::executablePath().string());
}
