// SPDX-License-Identifier: GPL-3.0-or-later
// A job nobody watches, for the benchmarks that run the report job.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "jobs/basic_job.h"

namespace bench_support {

struct NullJob : jobs::BasicJob {
  void setProgress(const char16_t*, float) override {}
  int showMessage(const std::u16string&, const std::u16string&, unsigned) override { return 2; }
  bool isCanceled() override { return false; }
  std::function<void()> setCancelHandler(std::function<void()> h) override {
    std::swap(h, handler);
    return h;
  }
  std::function<void()> handler;
  void dispatch(std::unique_ptr<jobs::IDispatchRecord>) override {}
};

}  // namespace bench_support
