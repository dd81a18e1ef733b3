#include "operations/connect_clock.h"

#include <condition_variable>
#include <mutex>
#include <optional>

#include "base/exceptions.h"
#include "base/format.h"
#include "base/texts.h"
#include "config/text_forms.h"
#include "devconn/p2p.h"
#include "devconn/provider.h"
#include "jobs/basic_job.h"
#include "jobs/message_box.h"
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

// One round of waiting for the clock (direct, then relay); the connection
// or nothing when the clock could not be reached (refused: the server said
// no rather than leaving the attempt unanswered).
P2pConnection waitForConnection(const devconn::P2pManager& manager, std::uint64_t uniqueId, jobs::BasicJob& job,
                                const ConnectOptions& options, Rudp::Clock& clock,
                                const std::shared_ptr<ConnectContext>& context, bool& refused) {
  refused = false;
  const std::uint32_t start = clock.nowMs();
  P2pConnectionAttempt attempt;
  {
    std::lock_guard lock(context->mutex);
    context->done = false;
    context->status = 0;
    context->connection.reset();
    attempt = startAttempt(manager, uniqueId, false, context, context->attempt);
  }
  bool relayStarted = false;
  for (;;) {
    std::uint32_t elapsed = 0;
    {
      std::unique_lock lock(context->mutex);
      if (!context->done) clock.waitFor(context->cv, lock, kPollMs);
      if (context->done) break;
      elapsed = clock.nowMs() - start;
      if (elapsed > kRelayAfterMs && !relayStarted) {
        relayStarted = true;
        ++context->attempt;
        // Replacing the handle cancels the direct attempt.
        attempt = startAttempt(manager, uniqueId, true, context, context->attempt);
      } else if (relayStarted && elapsed > kGiveUpAfterMs) {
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
  if (context->done && context->status == P2pConnectionAttempt::connected) return std::move(context->connection);
  refused = context->done && context->status == P2pConnectionAttempt::failed;
  context->connection.reset();
  return {};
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

const char* skipReasonText(SkipReason reason) {
  switch (reason) {
    case SkipReason::kOffline: return "offline";
    case SkipReason::kRefused: return "refused";
    case SkipReason::kWrongPassword: return "wrong password";
    case SkipReason::kNone: break;
  }
  return "skipped";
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
  P2pConnection connection;
  bool refused = false;
  for (;;) {
    connection = waitForConnection(manager, clock.unique_id, job, options, *timer, context, refused);
    if (connection) break;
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
  auto device = openClock(provider);
  provider.reset();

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
