// SPDX-License-Identifier: GPL-3.0-or-later
#include "config/password.h"

#include <sodium.h>

#include "base/exceptions.h"
#include "base/utf.h"

namespace config {

namespace {

// The prefix of libsodium's Argon2id hash strings; isManagerPasswordHash uses it to tell a stored
// hash from clear text.
constexpr std::u16string_view kPrefix = u"$argon2id$";

void initSodium() {
  // sodium_init returns 0 on the first success and 1 when already initialised, so calling it
  // before every hash or check costs nothing; only a negative result is a failure.
  if (sodium_init() < 0) throw base::Exception(u"Cannot initialise the password library");
}

}  // namespace

std::u16string hashManagerPassword(std::u16string_view password) {
  initSodium();
  const std::string utf8 = base::toUtf8(password);
  char out[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str_alg(out, utf8.data(), utf8.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                            crypto_pwhash_MEMLIMIT_INTERACTIVE, crypto_pwhash_ALG_ARGON2ID13) != 0)
    throw base::Exception(u"Cannot hash the password");
  return base::fromUtf8(out);
}

bool isManagerPasswordHash(std::u16string_view stored) {
  // A hash string from crypto_pwhash_str, with its terminating zero, fits in
  // crypto_pwhash_STRBYTES, so a value that long or longer is treated as clear text.
  return stored.starts_with(kPrefix) && stored.size() < crypto_pwhash_STRBYTES;
}

bool verifyManagerPassword(std::u16string_view stored, std::u16string_view typed) {
  if (stored.empty()) return typed.empty();
  if (!isManagerPasswordHash(stored)) return false;
  initSodium();
  const std::string hash = base::toUtf8(stored);
  const std::string utf8 = base::toUtf8(typed);
  return crypto_pwhash_str_verify(hash.c_str(), utf8.data(), utf8.size()) == 0;
}

void protectManagerPassword(Configuration& cfg) {
  // Because a hash is left as it is, running this on every load never hashes a hash a second time.
  if (!cfg.password.empty() && !isManagerPasswordHash(cfg.password)) cfg.password = hashManagerPassword(cfg.password);
}

}  // namespace config
