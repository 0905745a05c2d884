#include "control/video.h"

#include <boost/asio/post.hpp>

#include <algorithm>

#include "lib/log.h"
#include "protocol/messages.h"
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

void deliver_frame(ControlSession& s, const BgraFrame& frame) {
  s.frame_callback.deliver(static_cast<std::uint32_t>(frame.width),
                           static_cast<std::uint32_t>(frame.height), frame.pixels.data(),
                           static_cast<std::uint32_t>(frame.width * 4));
}

VideoTask::VideoTask(Session session, DecoderFactory make_decoder)
    : session_(std::move(session)),
      make_decoder_(make_decoder),
      strand_(asio::make_strand(RT().io())),
      stats_start_(std::chrono::steady_clock::now()) {}

std::shared_ptr<VideoTask> VideoTask::start(Session session, DecoderFactory make_decoder) {
  std::shared_ptr<VideoTask> task(new VideoTask(std::move(session), make_decoder));
  auto dec = make_decoder();
  if (!dec) {
    elogf("[主控] 解码器初始化失败: {}\n", dec.error().text);
    task->ended_ = true;
    return task;
  }
  task->decoder_.emplace(std::move(dec.value()));
  return task;
}

void VideoTask::post_packet(rtc::RtpPacket packet) {
  if (ended_) return;  // a task without a decoder never reads the track
  asio::post(strand_, [self = shared_from_this(), p = std::move(packet)] { self->on_packet(p); });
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

void VideoTask::on_packet(const rtc::RtpPacket& packet) {
  if (ended_ || !decoder_) return;
  if (auto h = packet.header()) {
    depacketizer_.push(h->payload, h->sequence, au_);
    if (h->marker && !au_.empty()) {
      std::vector<std::uint8_t> au;
      au.swap(au_);
      on_access_unit(std::move(au));
    }
  }
  const auto now = std::chrono::steady_clock::now();
  if (now - stats_start_ > std::chrono::seconds(5)) {
    logf("[主控] 解码 {} 帧 / 5s\n", decoded_);
    decoded_ = 0;
    stats_start_ = now;
  }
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
  if (contains_idr(au)) session_->key_frames++;
  auto pic = decoder_->decode(au);
  if (pic && pic.value().has_value()) {
    i420_to_bgra_into(**pic, frame_);
    decoded_++;
    starve_ = 0;
    deliver_frame(*session_, frame_);
    return;
  }
  starving();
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
    } else {
      elogf("[主控] 解码器重建失败: {}\n", dec.error().text);
    }
    send_event(*session_, protocol::kKeyFrameRequestText);
    starve_ = 0;
  }
}

}  // namespace zarvo::control
