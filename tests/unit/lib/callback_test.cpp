#include "lib/callback.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "ffi/process_state.h"
#include "zarvo.h"

namespace zarvo {
namespace {

struct Recorder {
  std::vector<std::string> texts;
};

void record(void* ctx, const char* text) { static_cast<Recorder*>(ctx)->texts.push_back(text); }

TEST(CallbackSlot, DeliversCopiesAndDropsWithoutRegistration) {
  CallbackSlot<MessageFn> slot;
  EXPECT_FALSE(deliver_text(slot, "lost"));
  Recorder r;
  slot.set(record, &r);
  EXPECT_TRUE(deliver_text(slot, "{\"t\":\"clip\"}"));
  EXPECT_TRUE(deliver_text(slot, std::string("a\0b", 3)));
  slot.set(nullptr, nullptr);
  EXPECT_FALSE(deliver_text(slot, "after"));
  ASSERT_EQ(r.texts.size(), 2u);
  EXPECT_EQ(r.texts[0], "{\"t\":\"clip\"}");
  EXPECT_EQ(r.texts[1], "");
}

// The host callback re-registers through the public function from inside the call: no
// deadlock, and the newer registration stays in force afterwards.
struct Reentrant {
  int calls = 0;
  Recorder* next = nullptr;
};

void reregister(void* ctx, const char*) {
  auto* self = static_cast<Reentrant*>(ctx);
  self->calls++;
  zvo_share_set_msg_cb(record, self->next);
  // A delivery from inside the callback itself is dropped rather than deadlocking.
  ffi::notify_share_shell("nested");
}

TEST(CallbackSlot, ReRegisteringFromInsideTheCallbackDoesNotDeadlock) {
  Recorder after;
  Reentrant first{0, &after};
  zvo_share_set_msg_cb(reregister, &first);
  ffi::notify_share_shell("one");
  ffi::notify_share_shell("two");
  zvo_share_set_msg_cb(nullptr, nullptr);
  EXPECT_EQ(first.calls, 1);
  ASSERT_EQ(after.texts.size(), 1u);
  EXPECT_EQ(after.texts[0], "two");
}

// Unregistering from another thread waits for a running delivery, so the old context is never
// used once the setter returned; deliveries from two threads never overlap and none is lost.
struct Slow {
  std::atomic<int> inside{0};
  std::atomic<int> overlap{0};
  std::atomic<int> calls{0};
};

void slow_cb(void* ctx, const char*) {
  auto* s = static_cast<Slow*>(ctx);
  if (s->inside.fetch_add(1) != 0) s->overlap++;
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  s->calls++;
  s->inside.fetch_sub(1);
}

TEST(CallbackSlot, SerialisesDeliveriesAndUnregisterWaitsForTheRunningOne) {
  CallbackSlot<MessageFn> slot;
  Slow s;
  slot.set(slow_cb, &s);
  std::thread a([&] { deliver_text(slot, "a"); });
  std::thread b([&] { deliver_text(slot, "b"); });
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  slot.set(nullptr, nullptr);
  const int seen = s.calls.load();
  const bool running = s.inside.load() != 0;
  a.join();
  b.join();
  EXPECT_FALSE(running);
  EXPECT_EQ(s.calls.load(), seen);
  EXPECT_EQ(s.overlap.load(), 0);
}

}  // namespace
}  // namespace zarvo
