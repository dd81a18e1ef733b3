// SPDX-License-Identifier: GPL-3.0-or-later
#include "operations/connect_clock.h"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>

#include "base/exceptions.h"
#include "base/format.h"
#include "base/texts.h"
#include "base/timeline.h"
#include "config/text_forms.h"
#include "devconn/p2p.h"
#include "devconn/provider.h"
#include "jobs/basic_job.h"
#include "jobs/message_box.h"
#include "operations/connect_path.h"
#include "platform/local_time.h"
#include "rudp/clock.h"

namespace operations {
namespace {

using devconn::P2pConnection;
using devconn::P2pConnectionAttempt;

constexpr std::uint32_t kTextCouldNotConnect = 124;
constexpr std::uint32_t kTextInvalidPassword = 169;
constexpr std::uint32_t kPollMs = 100;

// Shared between the waiting worker and the attempts' callbacks (on the P2P
// I/O thread), which may report after the worker has moved on.
struct ConnectContext {
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  int status = 0;
  P2pConnection connection;
  int attempt = 0;  // only the callback of the current attempt counts
};

// Shared between the worker and the prompt shown on the window's thread.
struct PasswordPromptContext {
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  bool canceled = false;
  std::optional<std::uint32_t> password;  // nothing: the prompt was canceled
};

P2pConnectionAttempt startAttempt(const devconn::P2pManager& manager, std::uint64_t uniqueId, bool relay,
                                  const std::shared_ptr<ConnectContext>& context, int number) {
  P2pConnectionAttempt::Options options;
  options.transport = 1;
  options.relay = relay;
  // A clock that is not connected to the server will not become reachable
  // by waiting out the 30 s: ask the user at once.
  options.endWhenUnknown = true;
  return P2pConnectionAttempt(manager, static_cast<std::uint32_t>(uniqueId), static_cast<std::uint32_t>(uniqueId >> 32),
                              options, [context, number](P2pConnectionAttempt::Status status, P2pConnection connection) {
                                std::lock_guard lock(context->mutex);
                                // A late report of a replaced attempt: its
                                // connection is released here.
                                if (number != context->attempt) return;
                                context->status = status;
                                context->connection = std::move(connection);
                                context->done = true;
                                context->cv.notify_all();
                              });
}

// What one round of waiting gave.
struct RoundResult {
  P2pConnection connection;  // null: the clock could not be reached
  // The attempt failed rather than going unanswered. A clock that the server
  // says is not connected to it is offline, not refused.
  bool refused = false;
  ConnectPath path = ConnectPath::kDirectUdp;
  bool fellBack = false;  // the relay-first attempt did not connect
  std::uint32_t tookMs = 0;
};

// One round of waiting for the clock: direct, then relay after 15 s, give up
// after 30 s; with kRelayFirst the relay gets its own 15 s before that.
RoundResult waitForConnection(const devconn::P2pManager& manager, std::uint64_t uniqueId, jobs::BasicJob& job,
                              const ConnectOptions& options, Rudp::Clock& clock,
                              const std::shared_ptr<ConnectContext>& context, ConnectOrder order) {
  enum class Phase { kRelayFirst, kDirect, kRelay };
  RoundResult result;
  const std::uint32_t start = clock.nowMs();
  std::uint32_t phaseStart = start;
  Phase phase = order == ConnectOrder::kRelayFirst ? Phase::kRelayFirst : Phase::kDirect;
  P2pConnectionAttempt attempt;
  // Under the context's lock; replacing the handle cancels the attempt before.
  auto begin = [&](Phase next, bool renumber) {
    if (renumber) ++context->attempt;
    context->done = false;
    context->status = 0;
    context->connection.reset();
    phase = next;
    phaseStart = clock.nowMs();
    attempt = startAttempt(manager, uniqueId, next != Phase::kDirect, context, context->attempt);
  };
  {
    std::lock_guard lock(context->mutex);
    begin(phase, false);
  }
  for (;;) {
    std::uint32_t elapsed = 0;
    {
      std::unique_lock lock(context->mutex);
      if (!context->done) clock.waitFor(context->cv, lock, kPollMs);
      const std::uint32_t now = clock.nowMs();
      elapsed = now - start;
      const std::uint32_t inPhase = now - phaseStart;
      if (context->done) {
        if (context->status == P2pConnectionAttempt::connected || phase != Phase::kRelayFirst) break;
        // The remembered relay path did not work this time: the usual order.
        result.fellBack = true;
        begin(Phase::kDirect, true);
      } else if (phase == Phase::kRelayFirst && inPhase > kRelayAfterMs) {
        result.fellBack = true;
        begin(Phase::kDirect, true);
      } else if (phase == Phase::kDirect && inPhase > kRelayAfterMs) {
        begin(Phase::kRelay, true);
      } else if (phase == Phase::kRelay && inPhase > kGiveUpAfterMs - kRelayAfterMs) {
        break;
      }
    }
    // The job is called outside the context's lock: its cancel path and the
    // window never wait on the context.
    job.setProgress(nullptr, options.offset + connectProgress(elapsed) * options.scale);
    if (job.isCanceled()) throw CancelException();
  }
  std::lock_guard lock(context->mutex);
  // Whatever the attempt reports from now on belongs to no one.
  ++context->attempt;
  result.tookMs = clock.nowMs() - start;
  result.path = phase == Phase::kDirect ? ConnectPath::kDirectUdp : ConnectPath::kRelay;
  if (context->done && context->status == P2pConnectionAttempt::connected) {
    result.connection = std::move(context->connection);
    return result;
  }
  result.refused = context->done && context->status == P2pConnectionAttempt::failed;
  context->connection.reset();
  return result;
}

// Asks for the password on the window's thread; nothing when the user
// canceled the prompt. A job cancel while the prompt is open throws at once;
// the prompt's later answer is then ignored.
std::optional<std::uint32_t> askPassword(jobs::BasicJob& job, const std::u16string& name) {
  auto prompt = std::make_shared<PasswordPromptContext>();
  jobs::CancelHandlerScope scope(&job, [prompt] {
    std::lock_guard lock(prompt->mutex);
    prompt->canceled = true;
    prompt->cv.notify_all();
  });
  job.dispatchCall([prompt, name](jobs::JobWindow* window) {
    std::optional<std::uint32_t> password;
    try {
      password = window->askCommPassword(name);
    } catch (...) {
      password.reset();
    }
    std::lock_guard lock(prompt->mutex);
    prompt->password = password;
    prompt->done = true;
    prompt->cv.notify_all();
  });
  std::unique_lock lock(prompt->mutex);
  prompt->cv.wait(lock, [&] { return prompt->done || prompt->canceled; });
  if (prompt->canceled) throw CancelException();
  return prompt->password;
}

}  // namespace

float connectProgress(std::uint64_t elapsedMs) {
  const std::uint64_t k = elapsedMs / 5000;
  const double r = static_cast<double>(elapsedMs % 5000);
  if (k >= 60) return 1.0f - 1e-7f;
  // 1/2 + 1/4 + ... + 1/2^k = 1 - 1/2^k; then a linear part of the next half.
  const double half = 1.0 / static_cast<double>(std::uint64_t{1} << k);
  const double value = (1.0 - half) + r / 5000.0 * (half / 2.0);
  return static_cast<float>(value);
}

std::unique_ptr<TabroDevice> connectClock(const devconn::P2pManager& manager, const config::ClockRecord& clock,
                                          jobs::BasicJob& job, const ConnectOptions& options) {
  const std::shared_ptr<Rudp::Clock> timer = options.clock ? options.clock : Rudp::systemClock();
  auto context = std::make_shared<ConnectContext>();
  auto skip = [&options](SkipReason reason) {
    if (options.skipReason != nullptr) *options.skipReason = reason;
    return nullptr;
  };
  if (options.skipReason != nullptr) *options.skipReason = SkipReason::kNone;
  const std::string server = manager.server();
  const std::filesystem::path memory = connectPathFile(clock.unique_id);
  const std::optional<PathRecord> last = loadPathRecord(memory);
  const ConnectOrder order = chooseOrder(last, platform::nowSeconds(), server);
  P2pConnection connection;
  std::optional<base::Step> connecting(std::in_place, "connect");
  for (;;) {
    RoundResult round = waitForConnection(manager, clock.unique_id, job, options, *timer, context, order);
    if (round.connection) {
      connection = std::move(round.connection);
      savePathRecord(memory, nextRecord(last, order, round.fellBack, round.path, platform::nowSeconds(), round.tookMs, server));
      break;
    }
    const bool refused = round.refused;
    const auto text = base::Format(base::loadText(kTextCouldNotConnect), clock.name,
                                   config::formatUniqueId(clock.unique_id));
    const int answer = job.showMessage(base::loadText(base::text::kAppTitle), text,
                                       jobs::mb::kAbortRetryIgnore | jobs::mb::kIconWarning);
    if (answer == jobs::mb::kIdRetry) continue;
    if (answer == jobs::mb::kIdIgnore) return skip(refused ? SkipReason::kRefused : SkipReason::kOffline);
    throw CancelException();
  }

  auto provider = std::make_shared<devconn::Provider_P2p>(manager, static_cast<std::uint32_t>(clock.unique_id),
                                                          static_cast<std::uint32_t>(clock.unique_id >> 32),
                                                          std::move(connection), timer);
  connecting.reset();
  std::optional<base::Step> opening(std::in_place, "open");
  auto device = openClock(provider);
  provider.reset();
  opening.reset();

  base::Step authenticating("authenticate");
  if (device->verifyPassword(0)) return device;
  if (clock.password != 0 && device->verifyPassword(clock.password)) return device;
  if (options.unattended) throw InfoException(base::Format(base::loadText(kTextInvalidPassword), clock.name));
  for (;;) {
    const auto typed = askPassword(job, clock.name);
    if (!typed) return skip(SkipReason::kWrongPassword);
    if (device->verifyPassword(*typed)) return device;
  }
}

}  // namespace operations
