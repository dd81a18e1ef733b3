// SPDX-License-Identifier: GPL-3.0-or-later
// The manager password is kept only as a salted Argon2id hash in libsodium's
// string form ("$argon2id$..."); the clear text is never stored, exported
// or sent. An empty value means no lock.
#pragma once

#include <string>
#include <string_view>

#include "config/configuration.h"

namespace config {

// Raises base::Exception when the hash cannot be computed (out of memory).
std::u16string hashManagerPassword(std::u16string_view password);

// Whether typed matches the stored hash. An empty stored value means no
// lock and matches only an empty text.
bool verifyManagerPassword(std::u16string_view stored, std::u16string_view typed);

bool isManagerPasswordHash(std::u16string_view stored);

// Replaces a clear-text password (from a file written by another program or
// edited by hand) with its hash; a hash or an empty value stays as it is.
void protectManagerPassword(Configuration& cfg);

}  // namespace config
