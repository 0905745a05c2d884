// A peer that disappears without a word (its process is killed). What we observe: nothing is
// reported at first (the survivor stays Connected; a session must watch its own "ctl" liveness),
// and with the ICE agent's keepalive connectivity checks the survivor goes to Failed after tens
// of seconds (~47 s measured on 1.22).
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "loopback_fixture.h"

extern char** environ;

namespace zarvo::rtc::testing {
namespace {

TEST(RtcVanishedPeer, IsSeenAsFailedOnlyAfterKeepaliveChecks) {
  int to_child[2], from_child[2];
  ASSERT_EQ(pipe(to_child), 0);
  ASSERT_EQ(pipe(from_child), 0);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, to_child[0], 0);
  posix_spawn_file_actions_adddup2(&fa, from_child[1], 1);
  posix_spawn_file_actions_addclose(&fa, to_child[1]);
  posix_spawn_file_actions_addclose(&fa, from_child[0]);
  pid_t pid = 0;
  char path[] = ZARVO_RTC_PEER_HELPER;
  char* argv[] = {path, nullptr};
  ASSERT_EQ(posix_spawn(&pid, path, &fa, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&fa);
  close(to_child[0]);
  close(from_child[1]);
  struct Reaper {
    pid_t pid;
    ~Reaper() {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  } reaper{pid};

  Recorder<PcState> states;
  PcEvents ev;
  ev.on_state = [&](PcState s) { states.push(s); };
  auto pc = PeerConnection::create(loopback_config(), std::move(ev));
  ASSERT_TRUE(pc) << pc.error().text;
  ASSERT_TRUE((*pc)->create_data_channel("ctl"));
  ASSERT_TRUE((*pc)->add_video_receiver());
  auto offer = block_on_result((*pc)->create_offer());
  ASSERT_TRUE(offer);
  ASSERT_TRUE(block_on_result((*pc)->set_local_description(SdpType::Offer, *offer)));
  std::string text = with_candidates(**pc) + "END\n";
  ASSERT_EQ(write(to_child[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));

  std::string answer, buf(4096, '\0');
  while (answer.find("END\n") == std::string::npos) {
    ssize_t n = read(from_child[0], buf.data(), buf.size());
    ASSERT_GT(n, 0) << "helper ended without an answer";
    answer.append(buf.data(), static_cast<std::size_t>(n));
  }
  answer.resize(answer.find("END\n"));
  ASSERT_TRUE(block_on_result((*pc)->set_remote_description(SdpType::Answer, answer)));
  ASSERT_TRUE(states.wait_for([](const auto& v) { return contains(v, PcState::Connected); }));

  kill(pid, SIGKILL);
  auto t0 = std::chrono::steady_clock::now();
  auto gone = [](const auto& v) {
    return contains(v, PcState::Failed) || contains(v, PcState::Disconnected);
  };
  // Nothing tells us at once.
  EXPECT_FALSE(states.wait_for(gone, 3s));
  ASSERT_TRUE(states.wait_for(gone, 75s)) << "no state change after the peer vanished";
  std::printf("[rtc] vanished peer reported after %.1f s\n",
              std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  (*pc)->close_blocking();
  close(to_child[1]);
  close(from_child[0]);
}

}  // namespace
}  // namespace zarvo::rtc::testing
