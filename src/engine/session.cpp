// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/session.h"

namespace engine {

// ownArena_ is declared first, so it is allocated before arena_ is pointed at it. The session
// keeps that memory for its whole life.
Session::Session(std::size_t arenaBytes) : ownArena_(arenaBytes) {
  arena_ = ownArena_.data();
  arenaSize_ = ownArena_.size();
}

// ownArena_ stays empty here; all arena memory is the caller's.
Session::Session(void* arena, std::size_t size) : arena_(arena), arenaSize_(size) {}

// A running engine is stopped before the external sort is closed.
Session::~Session() {
  if (running_) stopEngine();
  sort_.close();
}

void Session::setArena(void* start, std::size_t size) {
  arena_ = start;
  arenaSize_ = size;
}

// Once the error cell is set, a later failure changes neither the recorded problem nor the error
// code.
void Session::failUpload(int code, UploadProblem problem, std::uint32_t location) {
  if (failed()) return;
  uploadFailure_ = UploadFailure{problem, location};
  setError(code);
}

void Session::noteUploadFailure(UploadProblem problem, std::uint32_t location) {
  if (uploadFailure_.problem == UploadProblem::kNone) uploadFailure_ = UploadFailure{problem, location};
}

// The counter wraps at 10000, so after 9999 the next number is 0.
std::uint32_t Session::nextTempNumber() {
  tempCounter_ = (tempCounter_ + 1) % 10000;
  return tempCounter_;
}

}  // namespace engine
