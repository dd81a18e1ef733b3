// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "app/command_line.h"

namespace {

TEST(CommandLine, ApplySwitch) {
  struct Case {
    std::vector<std::u16string> args;
    bool applyMode;
    std::u16string pipe;
  } cases[] = {
      {{u"-apply", u"p1"}, true, u"p1"},
      {{u"/apply", u"/run/user/1000/fifo"}, true, u"/run/user/1000/fifo"},
      {{u"/APPLY", u"p2"}, true, u"p2"},
      {{u"-ApPlY", u"p3", u"extra"}, true, u"p3"},
      {{u"-apply"}, false, u""},                 // the switch last: a normal start
      {{u"-apply", u"-x", u"p"}, false, u""},    // another switch cancels the wait for a name
      {{u"p", u"-apply"}, false, u""},
      {{u"apply", u"p"}, false, u""},            // not a switch
      {{u"-applyx", u"p"}, false, u""},
      {{}, false, u""},
  };
  for (const auto& c : cases) {
    const auto line = app::parseCommandLine(c.args);
    EXPECT_EQ(line.applyMode, c.applyMode);
    EXPECT_EQ(line.pipeName, c.pipe);
  }
  EXPECT_TRUE(app::parseCommandLine({u"/apply"}).expectPipeName);
}

}  // namespace
