#include "share/file_rx.h"

#include <fmt/format.h>

#include "lib/log.h"
#include "protocol/messages.h"

namespace zarvo::share {

namespace {

// Fails the current transfer (rx_mutex held): the partial file goes, the controller is told why.
std::string fail_locked(ShareStateData& st, std::string why) {
  st.rx_failure = std::move(why);
  st.rx_file.discard();
  logf("[被控] 接收文件失败: {}\n", st.rx_failure);
  return protocol::file_error_text(st.rx_failure);
}

}  // namespace

std::optional<std::string> on_file_offer(ShareStateData& st, const protocol::FileOffer& offer) {
  const std::string name = safe_file_name(offer.name);
  const std::uint64_t size = offer.size;

  auto file = IncomingFile::create(name, size);
  std::lock_guard lock(st.rx_mutex);
  // A new offer replaces an unfinished earlier transfer; what came of it stays as ".part".
  if (st.rx_file.is_open()) {
    logf("[被控] 文件未接收完整，保留为 {}\n", st.rx_file.part_path());
    st.rx_file.abandon();
  }
  if (!file) {
    st.rx_path.clear();
    st.rx_failure = file.error().text;
    st.rx_total = 0;
    st.rx_remaining = 0;
    logf("[被控] 接收文件失败: {}\n", file.error().text);
    return protocol::file_error_text(file.error().text);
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
  if (bytes.size() > before) {
    return fail_locked(st, fmt::format("收到的数据超过了文件大小 {} 字节", st.rx_total.load()));
  }
  auto written = st.rx_file.append(bytes);
  if (written) return std::nullopt;
  return fail_locked(st, written.error().text);
}

std::optional<std::string> on_file_end(ShareStateData& st) {
  std::string path;
  {
    std::lock_guard lock(st.rx_mutex);
    if (st.rx_path.empty() || !st.rx_failure.empty()) return std::nullopt;  // already answered
    if (!st.rx_file.is_open()) return std::nullopt;  // a second "end": reported already
    const std::uint64_t total = st.rx_total.load();
    if (st.rx_file.written() != total) {
      return fail_locked(
          st, fmt::format("文件不完整：收到 {} 字节，应为 {} 字节", st.rx_file.written(), total));
    }
    auto closed = st.rx_file.finish();
    if (!closed) return fail_locked(st, closed.error().text);
    st.rx_path = st.rx_file.path();  // the name it finally got
    path = st.rx_path;
  }
  logf("[被控] 文件接收完成: {}\n", path);
  st.tell_shell(protocol::host_file_done_text(path));
  return std::nullopt;
}

}  // namespace zarvo::share
