#include "rtc/gathering.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "rtc/peer_connection.h"

namespace zarvo::rtc {

boost::asio::awaitable<void> wait_first_candidate(PeerConnection& pc) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  for (int i = 0; i < kCandidatePolls; ++i) {
    auto local = pc.local_description();
    if (local && local->find("a=candidate:") != std::string::npos) co_return;
    timer.expires_after(kCandidatePoll);
    co_await timer.async_wait(boost::asio::use_awaitable);
  }
}

}  // namespace zarvo::rtc
