// A WebRTC data channel of a PeerConnection (ordered and reliable, as both roles use them).
//
// Threads: every event callback runs on a runtime (RT) worker, never on a GStreamer thread, one at
// a time and in arrival order per channel. Events that arrive before set_events() are kept and
// replayed to the first handlers set, so a host that receives the channel loses no message.
// After this channel's close() has returned, none of its callbacks fires any more. When the
// owning peer connection is closed instead, events already received are still delivered, ending
// with on_close for a channel that was open; nothing follows.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/strand.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include <boost/asio/steady_timer.hpp>

#include "lib/result.h"
#include "lib/runtime.h"
#include "lib/watch.h"
#include "rtc/tail_probe.h"

typedef struct _GstWebRTCDataChannel GstWebRTCDataChannel;

namespace zarvo::rtc {

struct DcMessage {
  bool binary = false;
  std::vector<std::uint8_t> data;  // the text's bytes (not checked for UTF-8) or the binary payload
  std::string_view text() const {
    return {reinterpret_cast<const char*>(data.data()), data.size()};
  }
};

struct DcEvents {
  std::function<void()> on_open;
  std::function<void(DcMessage)> on_message;
  std::function<void()> on_close;  // the channel is closed (by either side or by the transport)
  std::function<void(std::string)> on_error;
  std::function<void()> on_buffered_amount_low;
};

class DataChannel : public std::enable_shared_from_this<DataChannel> {
 public:
  // Flow control: a send waits while more than kHighWatermark bytes are queued, and resumes when
  // the queue has drained to kLowWatermark (or below the high mark), so a fast sender never piles
  // tens of megabytes into the stack.
  static constexpr std::uint64_t kHighWatermark = 1024 * 1024;
  static constexpr std::uint64_t kLowWatermark = 256 * 1024;

  ~DataChannel();
  DataChannel(const DataChannel&) = delete;
  DataChannel& operator=(const DataChannel&) = delete;

  std::string label() const { return label_; }
  bool is_open() const;
  bool is_closed() const;
  // Bytes handed to send but not yet transmitted.
  std::uint64_t buffered_amount() const;

  // Installs the handlers (replacing earlier ones) and replays events held back so far.
  void set_events(DcEvents events);

  // Sends one message. Completes (on RT) once the stack has accepted it, after waiting for room
  // when the send buffer is above the high watermark; an error when the channel is not open or
  // closes while waiting. Sends of one coroutine keep their order.
  asio::awaitable<Result<void>> send_text(std::string text);
  asio::awaitable<Result<void>> send_binary(std::vector<std::uint8_t> data);
  // Blocking forms for threads outside the runtime (they must not be called on an RT worker).
  Result<void> send_text_blocking(std::string text);
  Result<void> send_binary_blocking(std::vector<std::uint8_t> data);

  // Tail probes (rtc/tail_probe.h): after the last of a burst of messages on this channel,
  // `text` a few times on `via`, an unordered channel without retransmission of the same
  // connection. Replaces an earlier pairing; a null `via` ends the probes.
  void set_tail_probe(std::shared_ptr<DataChannel> via, std::string text);

  // Closes the channel and waits (at most `timeout`) for it to be reported closed. Handlers are
  // dropped when it returns. Safe to call more than once.
  asio::awaitable<void> close(std::chrono::milliseconds timeout = std::chrono::milliseconds(2000));
  void close_blocking(std::chrono::milliseconds timeout = std::chrono::milliseconds(2000));

  // --- internal to the rtc layer ---
  static std::shared_ptr<DataChannel> wrap(GstWebRTCDataChannel* channel);
  // Starts the stack's close and waits on this thread (not an RT worker) for on-close.
  void close_and_wait_for_teardown(std::chrono::milliseconds timeout);
  void detach_handlers();
  enum class Kind { Open, Message, Close, Error, Low };
  struct Pending {
    Kind kind;
    DcMessage message;
    std::string error;
  };
  // State shared with the GStreamer signal handlers. They hold only this (never the channel
  // object), so the channel is never destroyed on a GStreamer thread.
  struct Shared;

 private:
  explicit DataChannel(GstWebRTCDataChannel* channel);
  void dispatch(Pending ev);  // on the strand
  asio::awaitable<Result<void>> send(bool binary, std::vector<std::uint8_t> data);
  asio::awaitable<Result<void>> wait_for_room();
  asio::awaitable<void> wait_closed(std::chrono::milliseconds timeout);
  void note_sent();   // any thread: a message went out
  void probe_tick();  // on the strand: sends the probes that are due, waits for the next

  GstWebRTCDataChannel* channel_;  // owned reference
  std::string label_;
  std::shared_ptr<Shared> sh_;
  std::mutex handlers_m_;  // guards handler_ids_ against detach from two threads
  std::vector<unsigned long> handler_ids_;

  // On the strand only:
  DcEvents events_;
  bool events_set_ = false;
  bool dropped_ = false;  // handlers cleared for good by close
  std::vector<Pending> pending_;
  std::weak_ptr<DataChannel> probe_via_;
  std::string probe_text_;
  TailProbeSchedule probe_schedule_;
  std::unique_ptr<asio::steady_timer> probe_timer_;
  TailProbeSchedule::Clock::time_point probe_seen_sent_{};

  std::atomic<bool> probing_{false};  // a probe channel is set: sends note their time
  std::atomic<std::int64_t> last_sent_ns_{0};  // the newest send, on TailProbeSchedule::Clock
  std::atomic<bool> probe_armed_{false};       // the strand runs or waits in probe_tick
};

}  // namespace zarvo::rtc
