// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <stdexcept>

#include "base/exceptions.h"
#include "base/format.h"

namespace {

// "{n}" picks argument n. "{{" yields a literal "{", and a lone "}" passes through unchanged.
// Arguments the pattern never names are ignored.
TEST(Format, PlaceholderRules) {
  const std::u16string path = u"C:\\a.xls";
  EXPECT_EQ(base::Format(u"Cannot open file '{0}'.", path), u"Cannot open file 'C:\\a.xls'.");
  // The doubled brace escapes the first "{", so "0}" that follows is plain text and argument 7 is
  // never used.
  EXPECT_EQ(base::Format(u"{{0}", 7), u"{0}");
  EXPECT_EQ(base::Format(u"a}b}", 7), u"a}b}");
  // One index may appear any number of times, in any order.
  EXPECT_EQ(base::Format(u"{1}-{0}-{1}", u"x", u"y"), u"y-x-y");
  EXPECT_EQ(base::Format(u"{0}", -5), u"-5");
  EXPECT_EQ(base::Format(u"{0}", 4000), u"4000");
  EXPECT_EQ(base::Format(u"{0}", 4294967295u), u"4294967295");
  EXPECT_EQ(base::Format(u"{0}", INT32_MIN), u"-2147483648");
  EXPECT_EQ(base::Format(u"no placeholders"), u"no placeholders");
  EXPECT_EQ(base::Format(u"unused {0}", u"a", u"b"), u"unused a");
  EXPECT_EQ(base::Format(u"\\\\.\\pipe\\vodude2r_config_81C218AE37EF_{0}_{1}", 12u, 34u),
            u"\\\\.\\pipe\\vodude2r_config_81C218AE37EF_12_34");
}

// Indices can have more than one digit, so "{10}" selects the eleventh argument rather than "{1}"
// followed by "0".
TEST(Format, ElevenArgumentsSelectTheEleventh) {
  EXPECT_EQ(base::Format(u"{10}/{0}", 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, u"ten"), u"ten/0");
}

TEST(Format, FormatErrors) {
  // Each pattern must throw, including "{1}", which names a second argument when only one is
  // passed. Every failure carries the same fixed message checked below.
  const char16_t* bad[] = {u"end {", u"{}", u"{x}", u"{0x}", u"{1}", u"{0", u"{00000000000000000001}"};
  for (const char16_t* pattern : bad) {
    try {
      base::Format(pattern, u"one");
      ADD_FAILURE() << "no error for a bad pattern";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "Error in format string.");
    }
  }
}

// A catch by a base type must see the derived exception's message. The error() accessor returns
// the code given to the constructor, whether that code was passed first or second.
TEST(Exceptions, HierarchyAndCodes) {
  try {
    throw DeviceIncompatibleException(u"model");
  } catch (const devconn::DeviceException& e) {
    EXPECT_EQ(e.message(), u"model");
  }
  try {
    throw base::Win32Exception(13, u"[REG] Failed to set value");
  } catch (const base::Exception& e) {
    EXPECT_EQ(e.message(), u"[REG] Failed to set value");
  }
  base::WinSockException w(u"[WinSock ] Error initializing windows sockets : WSAStartup() failed.", 10091);
  EXPECT_EQ(w.error(), 10091);
  EXPECT_EQ(base::Win32Exception(5).error(), 5u);
}

}  // namespace
