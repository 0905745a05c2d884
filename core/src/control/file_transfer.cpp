#include "control/file_transfer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "lib/log.h"
#include "lib/text.h"
#include "protocol/file_name.h"
#include "protocol/messages.h"

namespace zarvo::control {

namespace {

constexpr const char* kDisconnected = "连接已断开";

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

std::string final_component(const std::string& path) {
  std::string_view p = path;
  while (!p.empty() && p.back() == '/') p.remove_suffix(1);
  auto slash = p.rfind('/');
  std::string_view name = slash == std::string_view::npos ? p : p.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return "file";
  return utf8_lossy(name);
}

// Reads exactly buf.size() bytes unless the file ends first; the count read, or -1 with errno.
ssize_t read_full(int fd, std::uint8_t* buf, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    ssize_t r = ::read(fd, buf + got, n - got);
    if (r < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  return static_cast<ssize_t>(got);
}

}  // namespace

Result<void> send_file(ControlSession& s, const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return Error(std::strerror(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return Error(std::strerror(errno));
  if (S_ISDIR(st.st_mode)) return Error(std::strerror(EISDIR));
  const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
  const std::string name = final_component(path);
  logf("[主控] 发送文件 {} ({}B)\n", name, size);

  s.offer_accepted = false;
  {
    std::lock_guard lock(s.offer_refused_m);
    s.offer_refused.reset();
  }
  (void)send_event(s, protocol::file_offer_text(name, size));

  const auto began = std::chrono::steady_clock::now();
  for (;;) {
    if (std::chrono::steady_clock::now() - began >= std::chrono::milliseconds(kAcceptWaitMs)) {
      return Error("对方未接受文件");
    }
    if (s.offer_accepted) break;
    // A host that is gone will not answer: say so now instead of after 5 s.
    if (s.closed) return Error(kDisconnected);
    {
      // Our host answers an offer it cannot store with its reason: fail now, not after 5 s.
      std::lock_guard lock(s.offer_refused_m);
      if (s.offer_refused) return Error(*s.offer_refused);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }

  s.send_total = size;
  s.send_done = 0;
  auto fail = [&s](std::string text) -> Result<void> {
    s.send_total = 0;
    return Error(std::move(text));
  };
  auto give_up = [&s] { return s.closed.load(); };

  std::shared_ptr<ChunkTx> tx;
  std::uint64_t left = size;
  while (left > 0) {
    const std::size_t n =
        static_cast<std::size_t>(std::min<std::uint64_t>(left, protocol::kFileChunkSize));
    std::vector<std::uint8_t> chunk(n);
    const ssize_t got = read_full(fd.get(), chunk.data(), n);
    if (got < 0) return fail(std::strerror(errno));
    if (static_cast<std::size_t>(got) < n) return fail("文件在发送过程中变短");
    {
      std::lock_guard lock(s.chunk_m);
      tx = s.chunk_queue;
    }
    if (!tx) return fail(kDisconnected);
    if (!tx->queue().push_chunk(std::move(chunk), give_up)) return fail(kDisconnected);
    s.send_done += n;
    left -= n;
  }
  // The end message must follow the last chunk on the channel: wait until the sender task has
  // sent them all (texts and chunks are served from two queues in random order).
  if (tx && !tx->queue().wait_chunks_sent(give_up)) return fail(kDisconnected);
  (void)send_event(s, protocol::kFileEndText);
  s.send_total = 0;
  logf("[主控] 文件发送完成\n");
  return ok();
}

std::optional<Progress> file_progress(const ControlSession& s) {
  const std::uint64_t total = s.send_total.load();
  if (total == 0) return std::nullopt;
  return Progress{s.send_done.load(), total};
}

Result<void> prep_rx(ControlSession& s, std::string_view name, std::uint64_t size) {
  const std::string reduced = protocol::reduce_file_name(name);
  std::lock_guard lock(s.recv_m);
  if (s.recv_file.is_open()) s.recv_file.abandon();  // an unfinished one stays as ".part"
  // A free name: an existing file of the same name is never truncated.
  auto file = IncomingFile::create(reduced, size);
  if (!file) {
    // Nothing is received: the chunks that may still come are dropped, none is reported done.
    s.recv_name.clear();
    s.recv_file = IncomingFile();
    s.recv_remaining = 0;
    return file.error();
  }
  s.recv_name = reduced;
  s.recv_remaining = size;
  s.recv_file = std::move(file.value());
  // An empty file is complete at once (no chunk will come to finish it); no done text.
  if (size == 0) {
    if (auto named = s.recv_file.finish(); !named) {
      s.recv_file.discard();
      return named.error();
    }
  }
  return ok();
}

void append_rx_chunk(ControlSession& s, std::span<const std::uint8_t> bytes) {
  std::string path;
  {
    std::lock_guard lock(s.recv_m);
    // No file (it could not be created, failed, or is complete): nothing is written or reported.
    if (s.recv_name.empty() || !s.recv_file.is_open()) return;
    const std::uint64_t before = s.recv_remaining.load();
    s.recv_remaining = before > bytes.size() ? before - bytes.size() : 0;
    Result<void> step = bytes.size() > before ? Result<void>(Error("收到的数据超过了文件大小"))
                                              : s.recv_file.append(bytes);
    if (step && before == bytes.size()) step = s.recv_file.finish();
    if (!step) {
      logf("[主控] 接收文件失败: {}\n", step.error().text);
      s.recv_file.discard();
      return;
    }
    if (before > bytes.size()) return;  // more to come
    path = s.recv_file.path();
  }
  notify_shell(s, protocol::controller_file_done_text(path));
}

}  // namespace zarvo::control
