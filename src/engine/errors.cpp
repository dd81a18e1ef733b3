// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/errors.h"

namespace engine {

namespace {
int g_error = 0;  // one engine run at a time, on one thread
}

int error() { return g_error; }
bool failed() { return g_error != 0; }
void setError(int code) {
  if (g_error == 0) g_error = code;
}
void resetError() { g_error = 0; }

}  // namespace engine
