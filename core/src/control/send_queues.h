// The two queues between a controller session and its channel's sender task: the unbounded
// outbox (texts and the close request) and the bounded chunk queue (file chunks).
//
// Producers hold sending ends (OutboxTx, ChunkTx); when the last copy of one kind is dropped that
// queue counts as closed. The single consumer is the sender task on the runtime; when it ends it
// calls receiver_gone(), after which every push fails and every waiter wakes.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include "lib/runtime.h"

namespace zarvo::control {

// One outbox item: a text for one data-channel text message, or the close request.
struct DcClose {};
using DcOut = std::variant<std::string, DcClose>;

// What the sender task takes next.
struct TakeText {
  std::string text;
};
struct TakeChunk {
  std::vector<std::uint8_t> bytes;
};
struct TakeClose {};  // close request, or every outbox sending end is gone
using Taken = std::variant<TakeText, TakeChunk, TakeClose>;

class SendQueues {
 public:
  // At most this many file chunks wait between send_file and the sender task.
  static constexpr std::size_t kChunkCapacity = 128;

  // `texts_first`: a waiting text always goes before the next chunk (a click never waits behind
  // file data queued here); otherwise the two take turns at random.
  explicit SendQueues(bool texts_first = true);

  // Outbox: never blocks. false when the sender task has ended.
  bool push_out(DcOut item);
  // Chunk queue: waits while it is full. false when the sender task has ended, or when
  // `give_up` (checked every 100 ms while waiting) says to stop.
  template <class Pred>
  bool push_chunk(std::vector<std::uint8_t> bytes, Pred give_up);
  // Waits until every chunk pushed so far has been sent. false as push_chunk.
  template <class Pred>
  bool wait_chunks_sent(Pred give_up);

  // The sender task's side. Waits for the next item; when both queues have one, which goes
  // first is chosen at random, so texts keep about half the turns during a file.
  asio::awaitable<Taken> take();
  // A text waiting in the outbox (never a chunk), taken; nothing when none waits. The close
  // request stays where it is.
  std::optional<std::string> try_take_text();
  // A chunk taken by take() has been sent.
  void chunk_sent();
  void receiver_gone();

  void outbox_closed();
  void chunks_closed();

 private:
  std::optional<Taken> try_take_locked();
  void wake();

  using Wake = asio::experimental::concurrent_channel<void(boost::system::error_code)>;
  std::shared_ptr<Wake> wake_;
  std::mutex m_;
  std::condition_variable cv_;  // chunk room and chunks sent
  std::deque<DcOut> out_;
  std::deque<std::vector<std::uint8_t>> chunks_;
  bool out_open_ = true;
  bool chunks_open_ = true;
  bool alive_ = true;
  std::uint64_t chunks_pushed_ = 0;
  std::uint64_t chunks_done_ = 0;
  std::minstd_rand rng_;
  bool texts_first_;
};

// Sending ends: copies share one end; the queue closes when the last copy goes.
class OutboxTx {
 public:
  explicit OutboxTx(std::shared_ptr<SendQueues> q) : q_(std::move(q)) {}
  ~OutboxTx() { q_->outbox_closed(); }
  OutboxTx(const OutboxTx&) = delete;
  OutboxTx& operator=(const OutboxTx&) = delete;
  bool push(DcOut item) const { return q_->push_out(std::move(item)); }

 private:
  std::shared_ptr<SendQueues> q_;
};

class ChunkTx {
 public:
  explicit ChunkTx(std::shared_ptr<SendQueues> q) : q_(std::move(q)) {}
  ~ChunkTx() { q_->chunks_closed(); }
  ChunkTx(const ChunkTx&) = delete;
  ChunkTx& operator=(const ChunkTx&) = delete;
  SendQueues& queue() const { return *q_; }

 private:
  std::shared_ptr<SendQueues> q_;
};

template <class Pred>
bool SendQueues::push_chunk(std::vector<std::uint8_t> bytes, Pred give_up) {
  {
    std::unique_lock lock(m_);
    for (;;) {
      if (!alive_) return false;
      if (chunks_.size() < kChunkCapacity) break;
      cv_.wait_for(lock, std::chrono::milliseconds(100));
      if (alive_ && chunks_.size() >= kChunkCapacity && give_up()) return false;
    }
    chunks_.push_back(std::move(bytes));
    chunks_pushed_++;
  }
  wake();
  return true;
}

template <class Pred>
bool SendQueues::wait_chunks_sent(Pred give_up) {
  std::unique_lock lock(m_);
  for (;;) {
    if (!alive_) return false;
    if (chunks_done_ >= chunks_pushed_) return true;
    cv_.wait_for(lock, std::chrono::milliseconds(100));
    if (alive_ && chunks_done_ < chunks_pushed_ && give_up()) return false;
  }
}

}  // namespace zarvo::control
