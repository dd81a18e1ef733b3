// SPDX-License-Identifier: GPL-3.0-or-later
// Positional formatting of UTF-16 texts with "{0}"-style placeholders.
//
//   base::Format(u"Unique device ID '{0}' is already present.", id)
//
// Rules: "{{" writes "{"; "{" + digits + "}" writes the argument with that
// index (any order, any number of times); a lone "}" is copied. Anything else
// after "{", an unterminated placeholder or an index past the arguments throws
// std::runtime_error("Error in format string.") and discards the output.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace base {

namespace detail {

// One argument, referred to (never copied) for the duration of one call.
class FormatArg {
 public:
  FormatArg(const char16_t* s) : kind_(Kind::Text), text_(s) {}
  FormatArg(const std::u16string& s) : kind_(Kind::Text), text_(s.c_str()) {}
  FormatArg(std::int32_t v) : kind_(Kind::Signed), signed_(v) {}
  FormatArg(std::uint32_t v) : kind_(Kind::Unsigned), unsigned_(v) {}

  void write(std::u16string& out) const;

 private:
  enum class Kind { Text, Signed, Unsigned };
  Kind kind_;
  union {
    const char16_t* text_;
    std::int32_t signed_;
    std::uint32_t unsigned_;
  };
};

std::u16string formatArgs(const char16_t* pattern, std::span<const FormatArg> args);

}  // namespace detail

template <class... Args>
std::u16string Format(const char16_t* pattern, const Args&... args) {
  const detail::FormatArg list[sizeof...(Args) + 1] = {detail::FormatArg(args)..., detail::FormatArg(0)};
  return detail::formatArgs(pattern, std::span<const detail::FormatArg>(list, sizeof...(Args)));
}

inline std::u16string Format(const std::u16string& pattern) { return detail::formatArgs(pattern.c_str(), {}); }

template <class... Args>
std::u16string Format(const std::u16string& pattern, const Args&... args) {
  return Format(pattern.c_str(), args...);
}

// Decimal text of an integer, as the formatter writes it.
std::u16string toText(std::int64_t value);

}  // namespace base
