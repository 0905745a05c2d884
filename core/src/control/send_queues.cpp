#include "control/send_queues.h"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace zarvo::control {

SendQueues::SendQueues(bool texts_first)
    : wake_(std::make_shared<Wake>(RT().executor(), 1)),
      rng_(std::random_device{}()),
      texts_first_(texts_first) {}

void SendQueues::wake() { wake_->try_send(boost::system::error_code{}); }

bool SendQueues::push_out(DcOut item) {
  {
    std::lock_guard lock(m_);
    if (!alive_) return false;
    out_.push_back(std::move(item));
  }
  wake();
  return true;
}

void SendQueues::outbox_closed() {
  {
    std::lock_guard lock(m_);
    out_open_ = false;
  }
  wake();
}

void SendQueues::chunks_closed() {
  {
    std::lock_guard lock(m_);
    chunks_open_ = false;
  }
  wake();
}

std::optional<Taken> SendQueues::try_take_locked() {
  const bool have_out = !out_.empty();
  const bool have_chunk = !chunks_.empty();
  bool use_out = have_out;
  if (have_out && have_chunk && !texts_first_) use_out = (rng_() & 1) != 0;
  if (use_out) {
    DcOut item = std::move(out_.front());
    out_.pop_front();
    if (auto* text = std::get_if<std::string>(&item)) return TakeText{std::move(*text)};
    return TakeClose{};
  }
  if (have_chunk) {
    std::vector<std::uint8_t> bytes = std::move(chunks_.front());
    chunks_.pop_front();
    cv_.notify_all();  // room for the next chunk
    return TakeChunk{std::move(bytes)};
  }
  if (!out_open_) return TakeClose{};
  return std::nullopt;
}

asio::awaitable<Taken> SendQueues::take() {
  for (;;) {
    {
      std::lock_guard lock(m_);
      if (auto t = try_take_locked()) co_return std::move(*t);
    }
    boost::system::error_code ec;
    co_await wake_->async_receive(asio::redirect_error(asio::use_awaitable, ec));
  }
}

std::optional<std::string> SendQueues::try_take_text() {
  std::lock_guard lock(m_);
  if (out_.empty()) return std::nullopt;
  auto* text = std::get_if<std::string>(&out_.front());
  if (text == nullptr) return std::nullopt;
  std::string t = std::move(*text);
  out_.pop_front();
  return t;
}

void SendQueues::chunk_sent() {
  {
    std::lock_guard lock(m_);
    chunks_done_++;
  }
  cv_.notify_all();
}

void SendQueues::receiver_gone() {
  {
    std::lock_guard lock(m_);
    alive_ = false;
    out_.clear();
    chunks_.clear();
  }
  cv_.notify_all();
}

}  // namespace zarvo::control
