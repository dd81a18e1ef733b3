// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <unistd.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>

#include <thread>

#include "platform/instance.h"
#include "support/temp_dir.h"

namespace {

using platform::ClaimResult;

// Gives each test its own runtime folder and instance names, so test runs in separate processes
// never share a block, socket or shared memory object.
class Instance : public ::testing::Test {
 protected:
  void SetUp() override {
    names.runtimeDir = dir.path();
    // The process id in both the tag and the shared memory name keeps concurrent test processes
    // apart.
    names.tag = "t" + std::to_string(getpid());
    names.shmName = "/vodude2r_window_handle-test-" + std::to_string(getpid());
  }
  // A POSIX shared memory object outlives the process until it is unlinked, so each test removes
  // it and leaves no block behind for the next one.
  void TearDown() override { shm_unlink(names.shmName.c_str()); }

  testing_support::TempDir dir;
  platform::InstanceNames names;
};

TEST_F(Instance, OutcomesBeforeTheWindowExists) {
  // first holds the claimed block; second must stay null after every claim that does not return
  // Proceed.
  std::unique_ptr<platform::InstanceBlock> first, second;
  ASSERT_EQ(platform::claimInstance(first, names, u"/opt/a/vodude2r"), ClaimResult::Proceed);
  ASSERT_NE(first, nullptr);
  // Token 0: nothing to activate or ask to quit, but the outcomes hold.
  EXPECT_EQ(platform::claimInstance(second, names, u"/opt/a/vodude2r"), ClaimResult::Exit);
  EXPECT_EQ(platform::claimInstance(second, names, u"/opt/b/vodude2r"), ClaimResult::Retry);
  // A path that is a prefix of the stored one is a different path.
  EXPECT_EQ(platform::claimInstance(second, names, u"/opt/a/vodude"), ClaimResult::Retry);
  EXPECT_EQ(second, nullptr);
  first.reset();  // the block is gone with its owner
  // Once the owner is released, a claim from a different path meets no live block and proceeds.
  EXPECT_EQ(platform::claimInstance(second, names, u"/opt/b/vodude2r"), ClaimResult::Proceed);
}

// With a token published, the Exit outcome delivers Activate and the Retry outcome delivers Quit
// to the listener, in the order the claims were made.
TEST_F(Instance, RequestsReachThePublishedListener) {
  std::unique_ptr<platform::InstanceBlock> owner, other;
  ASSERT_EQ(platform::claimInstance(owner, names, u"/opt/a/vodude2r"), ClaimResult::Proceed);
  platform::InstanceListener listener(names);
  owner->publishWindow(listener.token());

  EXPECT_EQ(platform::claimInstance(other, names, u"/opt/a/vodude2r"), ClaimResult::Exit);
  EXPECT_EQ(listener.next(2000), platform::InstanceRequest::Activate);
  EXPECT_EQ(platform::claimInstance(other, names, u"/opt/b/vodude2r"), ClaimResult::Retry);
  EXPECT_EQ(listener.next(2000), platform::InstanceRequest::Quit);
  // Only two claims were made, so a third wait ends with nothing.
  EXPECT_EQ(listener.next(50), std::nullopt);
}

// The object is created fresh with O_EXCL, sized to a whole block (ftruncate fills it with zeros)
// and closed without any lock, as a dead owner would leave it.
TEST_F(Instance, StaleBlockIsReplaced) {
  // A block whose owner died: present, but nobody holds its lock.
  int fd = shm_open(names.shmName.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, platform::kInstanceBlockSize), 0);
  close(fd);
  std::unique_ptr<platform::InstanceBlock> slot;
  EXPECT_EQ(platform::claimInstance(slot, names, u"/opt/a/vodude2r"), ClaimResult::Proceed);
}

TEST_F(Instance, UnusablePathsEndTheStart) {
  std::unique_ptr<platform::InstanceBlock> slot;
  EXPECT_EQ(platform::claimInstance(slot, names, u""), ClaimResult::Exit);
  // 260 code units are refused while the 259 below are accepted, which puts the limit between the
  // two; a refused path leaves the slot null.
  EXPECT_EQ(platform::claimInstance(slot, names, std::u16string(260, u'a')), ClaimResult::Exit);
  EXPECT_EQ(slot, nullptr);
  EXPECT_EQ(platform::claimInstance(slot, names, u"/" + std::u16string(258, u'a')), ClaimResult::Proceed);
}

TEST_F(Instance, MalformedRequestsAreDropped) {
  platform::InstanceListener listener(names);
  // The sender runs on its own thread, so next() is already waiting when the raw bytes and then
  // the proper request arrive.
  std::thread sender([&] {
    const auto path = names.socketPath(listener.token());
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Copies the path together with its terminating NUL.
    std::memcpy(addr.sun_path, path.c_str(), path.native().size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // This line is not a request the listener knows, so next() must skip it and return the
    // Activate that follows.
    ASSERT_EQ(write(fd, "quit now\n", 9), 9);
    close(fd);
    platform::sendInstanceRequest(names, listener.token(), platform::InstanceRequest::Activate);
  });
  EXPECT_EQ(listener.next(2000), platform::InstanceRequest::Activate);
  sender.join();
  // Nobody listens under another token.
  EXPECT_FALSE(platform::sendInstanceRequest(names, listener.token() ^ 1, platform::InstanceRequest::Quit));
}

}  // namespace
