// A host-shaped peer in its own process, for the test of a peer that vanishes: reads the offer
// from stdin (ended by a line "END"), writes the answer to stdout (ended by "END"), then waits
// to be killed.
#include <chrono>
#include <iostream>
#include <string>
#include <thread>

#include "loopback_fixture.h"

int main() {
  using namespace zarvo::rtc;
  std::string offer, line;
  while (std::getline(std::cin, line) && line != "END") offer += line + "\n";
  auto pc = PeerConnection::create(zarvo::rtc::testing::loopback_config(), {});
  if (!pc) return 2;
  (*pc)->add_h264_track();
  if (!block_on_result((*pc)->set_remote_description(SdpType::Offer, offer))) return 3;
  auto answer = block_on_result((*pc)->create_answer());
  if (!answer) return 4;
  if (!block_on_result((*pc)->set_local_description(SdpType::Answer, *answer))) return 5;
  std::cout << zarvo::rtc::testing::with_candidates(**pc) << "END" << std::endl;
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}
