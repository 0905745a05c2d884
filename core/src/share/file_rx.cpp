#include "share/file_rx.h"

#include "lib/log.h"
#include "lib/share_notify.h"
#include "protocol/messages.h"

namespace zarvo::share {

namespace {

std::string error_reply(const std::string& text) { return protocol::file_error_text(text); }

}  // namespace

std::optional<std::string> on_file_offer(ShareStateData& st, const protocol::FileOffer& offer) {
  const std::string& name = offer.name;
  const std::uint64_t size = offer.size;

  auto file = IncomingFile::create(name);
  std::lock_guard lock(st.rx_mutex);
  // A new offer replaces an unfinished earlier transfer, which is kept as far as it came.
  if (st.rx_file.is_open()) (void)st.rx_file.finish();
  if (!file) {
    st.rx_path.clear();
    st.rx_failure = file.error().text;
    st.rx_total = 0;
    st.rx_remaining = 0;
    logf("[被控] 接收文件失败: {}\n", file.error().text);
    return error_reply(file.error().text);
  }
  st.rx_file = std::move(file.value());
  st.rx_path = st.rx_file.path();
  st.rx_failure.clear();
  st.rx_total = size;
  st.rx_remaining = size;
  logf("[被控] 接收文件 {} ({}B) -> {}\n", name, size, st.rx_path);
  return std::string(protocol::kFileAcceptedText);
}

std::optional<std::string> on_file_chunk(ShareStateData& st, std::span<const std::uint8_t> bytes) {
  std::lock_guard lock(st.rx_mutex);
  if (st.rx_path.empty() || !st.rx_file.is_open()) return std::nullopt;  // no offer: dropped
  std::uint64_t before = st.rx_remaining.load();
  st.rx_remaining = before > bytes.size() ? before - bytes.size() : 0;
  auto written = st.rx_file.append(bytes);
  if (written) return std::nullopt;
  st.rx_failure = written.error().text;
  st.rx_file.discard();
  logf("[被控] 接收文件失败: {}\n", st.rx_failure);
  return error_reply(st.rx_failure);
}

std::optional<std::string> on_file_end(ShareStateData& st) {
  std::string path;
  {
    std::lock_guard lock(st.rx_mutex);
    path = st.rx_path;
    if (path.empty() || !st.rx_failure.empty()) return std::nullopt;  // failure already answered
    if (st.rx_file.is_open()) {
      auto closed = st.rx_file.finish();
      if (!closed) {
        st.rx_failure = closed.error().text;
        st.rx_file.discard();
        logf("[被控] 接收文件失败: {}\n", st.rx_failure);
        return error_reply(st.rx_failure);
      }
    }
  }
  logf("[被控] 文件接收完成: {}\n", path);
  notify_shell(protocol::host_file_done_text(path));
  return std::nullopt;
}

}  // namespace zarvo::share
