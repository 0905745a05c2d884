#include "lib/watch.h"

#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>
#include <optional>

#include "lib/runtime.h"

namespace zarvo {
namespace {

using namespace std::chrono_literals;

TEST(Watch, ReceiverSeesChangesAfterSubscribing) {
  auto [tx, rx0] = make_watch(false);
  tx.send(true);
  auto rx = tx.subscribe();
  EXPECT_FALSE(rx.has_changed());
  tx.send(true);
  bool changed = block_on([](WatchReceiver<bool> r) -> asio::awaitable<bool> {
    co_return co_await r.changed();
  }(rx));
  EXPECT_TRUE(changed);
  EXPECT_TRUE(rx.borrow());
}

TEST(Watch, DroppingTheLastSenderWakesWaiters) {
  auto [tx, rx0] = make_watch(false);
  std::optional<WatchSender<bool>> first(tx), second(tx);
  { auto unused = std::move(tx); }
  auto rx = first->subscribe();
  auto fut = asio::co_spawn(RT().executor(),
                            [](WatchReceiver<bool> r) -> asio::awaitable<bool> {
                              co_return co_await r.changed();
                            }(rx),
                            asio::use_future);
  EXPECT_EQ(fut.wait_for(50ms), std::future_status::timeout);
  first.reset();
  EXPECT_EQ(fut.wait_for(50ms), std::future_status::timeout);  // one copy is still alive
  second.reset();
  ASSERT_EQ(fut.wait_for(2s), std::future_status::ready);
  EXPECT_FALSE(fut.get());
  EXPECT_FALSE(rx0.sender_alive());
}

TEST(Watch, BlockingWaitTimesOutAndSeesSends) {
  auto [tx, rx] = make_watch(0);
  EXPECT_TRUE(rx.wait_changed_for(10ms));
  EXPECT_FALSE(rx.has_changed());
  std::thread t([tx = tx] {
    std::this_thread::sleep_for(10ms);
    tx.send(5);
  });
  EXPECT_TRUE(rx.wait_changed_for(2s));
  EXPECT_EQ(rx.borrow(), 5);
  t.join();
}

}  // namespace
}  // namespace zarvo
