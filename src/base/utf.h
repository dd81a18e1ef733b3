// SPDX-License-Identifier: GPL-3.0-or-later
// Conversions between the program's UTF-16 texts and UTF-8, used only at the
// operating system's edge (paths, the terminal, environment variables).
#pragma once

#include <string>
#include <string_view>

namespace base {

// Ill-formed input (a lone surrogate, a bad UTF-8 sequence) becomes U+FFFD,
// so a conversion never fails.
std::string toUtf8(std::u16string_view text);
std::u16string fromUtf8(std::string_view text);

}  // namespace base
