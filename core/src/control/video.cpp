#include "control/video.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>

#include <algorithm>

#include "lib/log.h"
#include "protocol/messages.h"
#include "rtc/data_channel.h"
#include "rtc/peer_connection.h"
#include "yuv/convert.h"

namespace zarvo::control {

std::string hex_list(std::span<const std::uint8_t> bytes) {
  std::string s = "[";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) s += ", ";
    s += fmt::format("{:02x}", bytes[i]);
  }
  s += "]";
  return s;
}

namespace {

// Parameters, not lambda captures: they live in the coroutine frame.
asio::awaitable<void> send_on(std::shared_ptr<rtc::DataChannel> channel, std::string text) {
  co_await channel->send_text(std::move(text));  // a failed send is a lost request: repeated
}

// A request for a repair: on the repair channel once it is open, else on "ctl".
void send_repair_request(ControlSession& s, std::string text) {
  std::shared_ptr<rtc::DataChannel> channel;
  {
    std::lock_guard lock(s.channel_m);
    channel = s.repair_channel;
  }
  if (channel && channel->is_open()) {
    asio::co_spawn(RT().executor(), send_on(std::move(channel), std::move(text)), asio::detached);
  } else {
    send_event(s, text);
  }
}

}  // namespace

void deliver_frame(ControlSession& s, const BgraFrame& frame) {
  s.frame_callback.deliver(static_cast<std::uint32_t>(frame.width),
                           static_cast<std::uint32_t>(frame.height), frame.pixels.data(),
                           static_cast<std::uint32_t>(frame.width * 4));
}

VideoTask::VideoTask(Session session, DecoderFactory make_decoder, KeyFrameRequest request,
                     bool legacy, bool long_term)
    : session_(std::move(session)),
      make_decoder_(make_decoder),
      request_key_frame_(std::move(request)),
      legacy_(legacy),
      long_term_(long_term && !legacy),
      strand_(asio::make_strand(RT().io())),
      stats_start_(std::chrono::steady_clock::now()) {}

std::shared_ptr<VideoTask> VideoTask::start(Session session, DecoderFactory make_decoder,
                                            KeyFrameRequest request_key_frame, bool legacy,
                                            bool long_term) {
  std::shared_ptr<VideoTask> task(new VideoTask(std::move(session), make_decoder,
                                                std::move(request_key_frame), legacy, long_term));
  auto dec = make_decoder();
  if (!dec) {
    elogf("[主控] 解码器初始化失败: {}\n", dec.error().text);
    task->ended_ = true;
    return task;
  }
  task->decoder_.emplace(std::move(dec.value()));
  task->decoders_made_ = 1;
  return task;
}

void VideoTask::post_packet(rtc::RtpPacket packet) {
  if (ended_) return;  // a task without a decoder never reads the track
  asio::post(strand_, [self = shared_from_this(), p = std::move(packet), at = Clock::now()] {
    self->on_packet(p, at);
  });
}

void VideoTask::post_end() {
  asio::post(strand_, [self = shared_from_this()] { self->on_end(); });
}

void VideoTask::on_end() {
  if (ended_) return;
  ended_ = true;
  logf("[主控] 视频轨结束\n");
  decoder_.reset();
}

void VideoTask::on_packet(const rtc::RtpPacket& packet, Clock::time_point queued_at) {
  if (ended_ || !decoder_) return;
  const auto now = Clock::now();
  if (auto h = packet.header()) {
    bool use = true;
    if (!legacy_) {
      if (last_seq_ && static_cast<std::int16_t>(h->sequence - *last_seq_) <= 0) {
        use = false;  // a duplicate or a straggler the jitter buffer let through: already past
      } else if (now - queued_at > kMaxQueueAge) {
        // Decoding is behind: skip to the newest pictures rather than show old ones later.
        ++skipped_;
        au_.clear();
        chain_broken(now);
        use = false;
      } else if (last_seq_ && static_cast<std::uint16_t>(*last_seq_ + 1) != h->sequence) {
        // A packet the jitter buffer gave up on: the picture it belonged to and every one that
        // refers to it is lost.
        ++losses_;
        au_.clear();
        chain_broken(now);
      }
      if (use || !last_seq_ || static_cast<std::int16_t>(h->sequence - *last_seq_) > 0) {
        last_seq_ = h->sequence;
      }
    }
    if (use) {
      depacketizer_.push(h->payload, h->sequence, au_);
      if (h->marker && !au_.empty()) {
        std::vector<std::uint8_t> au;
        au.swap(au_);
        on_access_unit(std::move(au));
      }
    }
  }
  if (broken_) ask_for_key_frame(now);  // again, if the last request went unanswered
  if (now - stats_start_ > std::chrono::seconds(5)) {
    logf("[主控] 解码 {} 帧 / 5s\n", decoded_);
    if (!legacy_) {
      rtc::ReceiveStats rs;
      {
        std::shared_ptr<rtc::PeerConnection> pc;
        {
          std::lock_guard lock(session_->pc_m);
          pc = session_->pc;
        }
        if (pc) rs = pc->receive_stats();
      }
      logf("[主控] 网络: 丢包 {} 个, 迟到 {} 个, 重传请求 {} / 成功 {}, 未修复 {} 次, 关键帧请求 {} 次, 跳过 {} 包{}\n",
           rs.packets_lost, rs.packets_late, rs.rtx_requested, rs.rtx_recovered, losses_,
           key_requests_, skipped_,
           long_term_ ? fmt::format(", 长期参考修复 {} 次", session_->long_term_repairs.load())
                      : std::string());
    }
    decoded_ = 0;
    stats_start_ = now;
  }
}

void VideoTask::chain_broken(Clock::time_point now) {
  if (!broken_) {
    broken_ = true;
    last_request_.reset();  // the first request of a loss goes out at once
    loss_requests_ = 0;
  }
  ask_for_key_frame(now);
}

void VideoTask::ask_for_key_frame(Clock::time_point now) {
  // One request per two round trips at most: the key frame of the first one is on its way.
  const auto rtt = std::chrono::microseconds(session_->rtt_us.load());
  const auto gap = std::max<Clock::duration>(kMinRequestGap, 2 * rtt);
  if (last_request_ && now - *last_request_ < gap) return;
  const bool repeat = last_request_.has_value();
  last_request_ = now;
  ++loss_requests_;
  if (long_term_ && idr_pic_id_ >= 0 && sizes_.repair_is_cheaper()) {
    send_repair_request(*session_,
                        protocol::long_term_lost_text(static_cast<std::uint32_t>(idr_pic_id_),
                                                      last_intact_, newest_));
    // A repair is a fraction of a key frame; a key frame only when two repairs did not come.
    asked_repair_ = loss_requests_ < 3;
    if (asked_repair_) return;
  }
  asked_repair_ = false;
  ++key_requests_;
  const bool sent = request_key_frame_ && request_key_frame_();
  // The control channel's request as well when the media path could not carry one, or when an
  // earlier request (or its key frame) seems lost.
  if (!sent || repeat) send_event(*session_, protocol::kKeyFrameRequestText);
}

void VideoTask::on_access_unit(std::vector<std::uint8_t> au) {
  if (!decoder_) return;
  if (!first_logged_) {
    first_logged_ = true;
    const std::size_t head = std::min<std::size_t>(12, au.size());
    const std::size_t tail = std::min<std::size_t>(6, au.size());
    logf("[主控] 首帧 len={} 头 {} 尾 {}\n", au.size(),
         hex_list(std::span<const std::uint8_t>(au).first(head)),
         hex_list(std::span<const std::uint8_t>(au).last(tail)));
  }
  const bool idr = contains_idr(au);
  if (idr) session_->key_frames++;
  sizes_.on_picture(au.size(), idr);
  if (broken_ && !long_term_) {
    if (!idr) return;  // a picture of the broken chain: nothing to show
    broken_ = false;
    last_request_.reset();
  }
  auto pic = decoder_->decode(au);
  bool intact = pic && pic.value().has_value();
  if (long_term_ && idr && !intact) {
    // A key frame stands on its own, yet a decoder that followed a broken chain reported damage
    // on one (seen under burst loss, once in a while). A fresh decoder takes it up, as one did
    // before long-term feedback; a key frame that fails there too is damaged itself.
    if (auto fresh = make_decoder_()) {
      decoder_.emplace(std::move(fresh.value()));
      ++decoders_made_;
      pic = decoder_->decode(au);
      intact = pic && pic.value().has_value();
    }
  }
  if (long_term_) {
    const bool was_broken = broken_;
    intact = follow_references(intact, idr);
    if (was_broken && !intact) return;  // a picture of the broken chain: the repair is asked for
  }
  if (intact) {
    i420_to_bgra_into(**pic, frame_);
    decoded_++;
    starve_ = 0;
    deliver_frame(*session_, frame_);
    return;
  }
  starving();
}

bool VideoTask::follow_references(bool intact, bool idr) {
  const Decoder::References refs = decoder_->references();
  // After a loss, a picture whose frame numbers started again follows a key frame we did not
  // get intact. The decoder may still call it intact (it refers to a picture the decoder holds
  // under the same number, from before that key frame: traced, the old picture went on showing
  // for the four seconds to the next key frame). The references we know of are gone with that
  // key frame, and only a new one helps: ask for it now.
  const bool restarted =
      broken_ && !idr &&
      (last_intact_ < 0 || refs.frame_num <= last_intact_ || refs.idr_pic_id != idr_pic_id_);
  if (restarted) {
    if (asked_repair_) last_request_.reset();  // a key frame now, not after the request gap
    asked_repair_ = false;
    idr_pic_id_ = last_intact_ = newest_ = -1;
    return false;
  }
  if (!intact) {
    if (idr_pic_id_ >= 0 && refs.frame_num >= 0) newest_ = refs.frame_num;
    return false;
  }
  last_intact_ = newest_ = refs.frame_num;
  idr_pic_id_ = refs.idr_pic_id;
  if (refs.marked_long_term >= 0 && idr_pic_id_ >= 0) {
    send_event(*session_, protocol::long_term_confirmed_text(
                              static_cast<std::uint32_t>(idr_pic_id_),
                              static_cast<std::uint32_t>(refs.marked_long_term)));
  }
  if (broken_) {
    broken_ = false;
    last_request_.reset();
    if (!idr) session_->long_term_repairs++;
  }
  return true;
}

void VideoTask::starving() {
  starve_++;
  if (starve_ == 15) {
    logf("[主控] 解码饥饿，请求关键帧\n");
    send_event(*session_, protocol::kKeyFrameRequestText);
  } else if (starve_ >= 40) {
    logf("[主控] 解码持续饥饿，重建解码器\n");
    auto dec = make_decoder_();
    if (dec) {
      decoder_.emplace(std::move(dec.value()));
      ++decoders_made_;
      last_intact_ = idr_pic_id_ = newest_ = -1;  // the new decoder has no references yet
    } else {
      elogf("[主控] 解码器重建失败: {}\n", dec.error().text);
    }
    send_event(*session_, protocol::kKeyFrameRequestText);
    starve_ = 0;
  }
}

}  // namespace zarvo::control
