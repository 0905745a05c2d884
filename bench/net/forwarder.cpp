#include "forwarder.h"

#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include "traffic.h"

namespace zarvo::netlab {
namespace {

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

std::string sys_error(const std::string& what) { return what + ": " + std::strerror(errno); }

Result<Fd> open_tun(const std::string& name) {
  Fd fd(::open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC));
  if (!fd.ok()) return Error(sys_error("open /dev/net/tun"));
  ifreq ifr{};
  ifr.ifr_flags = IFF_TUN | IFF_NO_PI;
  if (name.size() >= IFNAMSIZ) return Error("TUN device name too long: " + name);
  std::memcpy(ifr.ifr_name, name.c_str(), name.size());
  if (::ioctl(fd.get(), TUNSETIFF, &ifr) != 0)
    return Error(sys_error("attach to TUN device " + name));
  return fd;
}

// Packets in flight live in fixed slots: no allocation per packet, and a hard bound on memory.
constexpr std::size_t kSlotBytes = 2048;  // the TUN devices' MTU is 1500
constexpr std::uint32_t kSlots = 16384;   // 32 MB: 1.3 s of 100 Mbit/s in flight
// Packets read per device and wake-up, so that deliveries and the other device get their turn.
constexpr int kReadBatch = 64;

struct Slot {
  std::uint16_t len = 0;
  Classified kind;
};

struct Direction {
  const char* name;
  Fd tun;
  LinkDirection link;
  TrafficCounter in, out;
  std::uint64_t no_slot = 0, write_errors = 0;
  Direction(const char* n, std::uint64_t seed) : name(n), link(seed) {}
};

Json counters_json(const Direction& d) {
  const LinkCounters& c = d.link.counters();
  Json j = {{"offered", c.offered},
            {"offered_bytes", c.offered_bytes},
            {"delivered", c.delivered},
            {"delivered_bytes", c.delivered_bytes},
            {"lost_random", c.lost_random},
            {"lost_burst", c.lost_burst},
            {"dropped_queue", c.dropped_queue},
            {"bursts", c.bursts},
            {"reordered", c.reordered},
            {"queue_bytes", c.queue_bytes},
            {"queue_peak", c.queue_peak},
            {"in_flight", c.in_flight},
            {"no_slot", d.no_slot},
            {"write_errors", d.write_errors}};
  auto kinds = [](const TrafficCounter& t) {
    Json k = Json::object();
    for (std::size_t i = 0; i < t.kinds().size(); ++i) {
      if (t.kinds()[i].packets == 0) continue;
      k[kind_name(static_cast<Kind>(i))] = {t.kinds()[i].packets, t.kinds()[i].bytes};
    }
    return k;
  };
  j["in"] = kinds(d.in);
  j["out"] = kinds(d.out);
  Json ssrcs = Json::array();
  for (const SsrcCount& s : d.in.ssrcs()) {
    Json e = {{"ssrc", s.ssrc},
              {"pt", s.payload_type},
              {"packets", s.packets},
              {"bytes", s.bytes},
              {"repeats", s.repeats}};
    for (const SsrcCount& o : d.out.ssrcs()) {
      if (o.ssrc == s.ssrc) e["delivered"] = o.packets;
    }
    ssrcs.push_back(std::move(e));
  }
  j["ssrc"] = std::move(ssrcs);
  return j;
}

class Forwarder {
 public:
  explicit Forwarder(const ForwarderOptions& o)
      : o_(o), h2c_("h2c", o.seed), c2h_("c2h", o.seed * 0x9E3779B97F4A7C15ull + 1) {}

  Result<void> run();

 private:
  Result<void> setup();
  Clock::duration since_start() const { return Clock::now() - start_; }
  std::int64_t unix_ms_at(Clock::time_point t) const {
    return start_unix_ms_ +
           std::chrono::duration_cast<std::chrono::milliseconds>(t - start_).count();
  }
  Time now_time() const { return std::chrono::duration_cast<Time>(since_start()); }
  void read_packets(Direction& d);
  void deliver(Direction& d, Time now);
  std::string apply(const Command& c, const char* origin);
  void serve_control();
  void write_stats(bool final);
  void write_line(const Json& j);
  void arm_timer();

  const ForwarderOptions& o_;
  Direction h2c_, c2h_;
  Fd epoll_, timer_, signals_, control_;
  std::ofstream stats_;
  std::vector<std::uint8_t> slots_ = std::vector<std::uint8_t>(std::size_t{kSlots} * kSlotBytes);
  std::vector<Slot> meta_ = std::vector<Slot>(kSlots);
  std::vector<std::uint32_t> free_;
  std::vector<std::uint32_t> due_;
  Clock::time_point start_;
  std::int64_t start_unix_ms_ = 0;
  std::optional<Clock::time_point> schedule_start_;
  std::size_t next_command_ = 0;
  Clock::time_point next_stats_;
  bool stop_ = false;
};

Result<void> Forwarder::setup() {
  start_ = Clock::now();
  start_unix_ms_ = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  free_.reserve(kSlots);
  for (std::uint32_t i = kSlots; i > 0; --i) free_.push_back(i - 1);
  due_.reserve(kSlots);
  auto a = open_tun(o_.h2c_tun);
  if (!a) return a.error();
  h2c_.tun = std::move(a.value());
  auto b = open_tun(o_.c2h_tun);
  if (!b) return b.error();
  c2h_.tun = std::move(b.value());

  sigset_t mask;
  sigemptyset(&mask);
  sigaddset(&mask, SIGINT);
  sigaddset(&mask, SIGTERM);
  if (::sigprocmask(SIG_BLOCK, &mask, nullptr) != 0) return Error(sys_error("sigprocmask"));
  signals_ = Fd(::signalfd(-1, &mask, SFD_NONBLOCK | SFD_CLOEXEC));
  timer_ = Fd(::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC));
  epoll_ = Fd(::epoll_create1(EPOLL_CLOEXEC));
  if (!signals_.ok() || !timer_.ok() || !epoll_.ok())
    return Error(sys_error("signalfd/timerfd/epoll"));

  if (!o_.control_path.empty()) {
    control_ = Fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (o_.control_path.size() >= sizeof addr.sun_path)
      return Error("control socket path too long");
    std::memcpy(addr.sun_path, o_.control_path.c_str(), o_.control_path.size());
    ::unlink(o_.control_path.c_str());
    if (!control_.ok() ||
        ::bind(control_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(control_.get(), 8) != 0) {
      return Error(sys_error("control socket " + o_.control_path));
    }
  }
  if (!o_.stats_path.empty()) {
    stats_.open(o_.stats_path, std::ios::out | std::ios::trunc);
    if (!stats_) return Error(sys_error("stats file " + o_.stats_path));
  }
  for (int fd : {h2c_.tun.get(), c2h_.tun.get(), timer_.get(), signals_.get(), control_.get()}) {
    if (fd < 0) continue;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = fd;
    if (::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, fd, &ev) != 0)
      return Error(sys_error("epoll_ctl"));
  }
  for (const Command& c : o_.initial) apply(c, "start");
  if (!o_.schedule_waits) schedule_start_ = start_;
  next_stats_ = start_;
  return ok();
}

std::string Forwarder::apply(const Command& c, const char* origin) {
  const Time now = now_time();
  if (c.which != Which::kC2h) h2c_.link.set(c.change.apply(h2c_.link.params()), now);
  if (c.which != Which::kH2c) c2h_.link.set(c.change.apply(c2h_.link.params()), now);
  const std::string state =
      fmt::format("h2c: {}; c2h: {}", describe(h2c_.link.params()), describe(c2h_.link.params()));
  write_line({{"t_ms", unix_ms_at(Clock::now())},
              {"event", c.text},
              {"origin", origin},
              {"h2c", describe(h2c_.link.params())},
              {"c2h", describe(c2h_.link.params())},
              {"h2c_rate_bps", h2c_.link.params().rate_bps},
              {"c2h_rate_bps", c2h_.link.params().rate_bps}});
  std::fprintf(stderr, "[netlab] %s (%s) -> %s\n", c.text.c_str(), origin, state.c_str());
  return state;
}

void Forwarder::read_packets(Direction& d) {
  const Time now = now_time();
  for (int i = 0; i < kReadBatch; ++i) {
    std::array<std::uint8_t, kSlotBytes> scratch;
    const bool have_slot = !free_.empty();
    const std::uint32_t slot = have_slot ? free_.back() : 0;
    std::uint8_t* buf = have_slot ? &slots_[std::size_t{slot} * kSlotBytes] : scratch.data();
    const ssize_t n = ::read(d.tun.get(), buf, kSlotBytes);
    if (n <= 0) return;  // EAGAIN: nothing more for now
    const auto len = static_cast<std::size_t>(n);
    const Classified kind = classify({buf, len});
    d.in.add(kind, len);
    if (!have_slot) {
      ++d.no_slot;
      continue;
    }
    const Fate fate = d.link.offer(now, len, slot);
    if (fate == Fate::kQueued) {
      free_.pop_back();
      meta_[slot] = {static_cast<std::uint16_t>(len), kind};
    }
  }
}

void Forwarder::deliver(Direction& d, Time now) {
  due_.clear();
  d.link.advance(now, due_);
  for (std::uint32_t slot : due_) {
    const Slot& m = meta_[slot];
    if (::write(d.tun.get(), &slots_[std::size_t{slot} * kSlotBytes], m.len) < 0) {
      ++d.write_errors;
    } else {
      d.out.add(m.kind, m.len);
    }
    free_.push_back(slot);
  }
}

void Forwarder::serve_control() {
  for (;;) {
    Fd client(::accept4(control_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!client.ok()) return;
    // One line, read within a short bound: the client is our own command, which writes at once.
    std::string line;
    std::array<char, 512> buf;
    for (int waited = 0;
         waited < 20 && line.find('\n') == std::string::npos && line.size() < 4096;) {
      pollfd p{client.get(), POLLIN, 0};
      if (::poll(&p, 1, 10) <= 0) {
        ++waited;
        continue;
      }
      const ssize_t n = ::read(client.get(), buf.data(), buf.size());
      if (n <= 0) break;
      line.append(buf.data(), static_cast<std::size_t>(n));
    }
    line = line.substr(0, line.find('\n'));
    std::string reply;
    if (line == "go") {
      schedule_start_ = Clock::now();
      next_command_ = 0;
      reply = "ok schedule started";
      write_line({{"t_ms", unix_ms_at(*schedule_start_)}, {"event", "go"}, {"origin", "control"}});
    } else if (line == "stats") {
      reply = Json{{"h2c", counters_json(h2c_)}, {"c2h", counters_json(c2h_)}}.dump();
    } else if (line == "show") {
      reply = fmt::format("h2c: {}; c2h: {}", describe(h2c_.link.params()),
                          describe(c2h_.link.params()));
    } else if (auto cmd = parse_command(line); !cmd) {
      reply = "error: " + cmd.error().text;
    } else if (cmd->at) {
      reply = "error: 'at' belongs in a schedule file";
    } else {
      reply = "ok " + apply(cmd.value(), "control");
    }
    reply += '\n';
    [[maybe_unused]] auto w = ::send(client.get(), reply.data(), reply.size(), MSG_NOSIGNAL);
  }
}

void Forwarder::write_line(const Json& j) {
  if (!stats_.is_open()) return;
  stats_ << j.dump() << '\n';
  stats_.flush();
}

double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void Forwarder::write_stats(bool final) {
  Json j = {{"t_ms", unix_ms_at(Clock::now())},
            {"cpu_s", cpu_seconds()},
            {"h2c", counters_json(h2c_)},
            {"c2h", counters_json(c2h_)}};
  if (final) j["final"] = true;
  write_line(j);
  h2c_.link.reset_peak();
  c2h_.link.reset_peak();
}

void Forwarder::arm_timer() {
  std::optional<Time> next;
  for (const Direction* d : {&h2c_, &c2h_}) {
    if (auto t = d->link.next_event(); t && (!next || *t < *next)) next = t;
  }
  auto consider = [&](Clock::time_point at) {
    const Time t = std::chrono::duration_cast<Time>(at - start_);
    if (!next || t < *next) next = t;
  };
  if (stats_.is_open()) consider(next_stats_);
  if (schedule_start_ && next_command_ < o_.schedule.size()) {
    consider(*schedule_start_ + *o_.schedule[next_command_].at);
  }
  itimerspec when{};
  if (next) {
    // Absolute, on the monotonic clock that steady_clock reads here.
    const auto abs = start_.time_since_epoch() + std::max(*next, Time(1));
    when.it_value.tv_sec = std::chrono::duration_cast<std::chrono::seconds>(abs).count();
    when.it_value.tv_nsec =
        static_cast<long>((abs - std::chrono::seconds(when.it_value.tv_sec)).count());
  }
  ::timerfd_settime(timer_.get(), TFD_TIMER_ABSTIME, &when, nullptr);
}

Result<void> Forwarder::run() {
  if (auto r = setup(); !r) return r;
  std::fprintf(stderr, "[netlab] forwarding %s <-> %s\n", o_.h2c_tun.c_str(), o_.c2h_tun.c_str());
  std::array<epoll_event, 16> events;
  while (!stop_) {
    arm_timer();
    const int n = ::epoll_wait(epoll_.get(), events.data(), static_cast<int>(events.size()), -1);
    if (n < 0 && errno != EINTR) return Error(sys_error("epoll_wait"));
    for (int i = 0; i < n; ++i) {
      const int fd = events[static_cast<std::size_t>(i)].data.fd;
      if (fd == h2c_.tun.get()) {
        read_packets(h2c_);
      } else if (fd == c2h_.tun.get()) {
        read_packets(c2h_);
      } else if (fd == timer_.get()) {
        std::uint64_t expirations = 0;
        [[maybe_unused]] auto r = ::read(timer_.get(), &expirations, sizeof expirations);
      } else if (fd == signals_.get()) {
        stop_ = true;
      } else if (fd == control_.get()) {
        serve_control();
      }
    }
    const auto now = Clock::now();
    while (schedule_start_ && next_command_ < o_.schedule.size() &&
           *schedule_start_ + *o_.schedule[next_command_].at <= now) {
      apply(o_.schedule[next_command_++], "schedule");
    }
    const Time t = now_time();
    deliver(h2c_, t);
    deliver(c2h_, t);
    if (stats_.is_open() && now >= next_stats_) {
      write_stats(false);
      next_stats_ += std::chrono::milliseconds(o_.stats_interval_ms);
      if (next_stats_ <= now) next_stats_ = now + std::chrono::milliseconds(o_.stats_interval_ms);
    }
  }
  write_stats(true);
  if (!o_.control_path.empty()) ::unlink(o_.control_path.c_str());
  std::fprintf(stderr, "[netlab] stopped\n");
  return ok();
}

}  // namespace

Result<void> run_forwarder(const ForwarderOptions& o) {
  Forwarder f(o);
  return f.run();
}

Result<std::string> control_command(const std::string& path, const std::string& command) {
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return Error("control socket path too long");
  std::memcpy(addr.sun_path, path.c_str(), path.size());
  if (!fd.ok() || ::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    return Error(sys_error("connect to " + path));
  }
  const std::string line = command + "\n";
  if (::send(fd.get(), line.data(), line.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(line.size())) {
    return Error(sys_error("send to " + path));
  }
  std::string reply;
  std::array<char, 4096> buf;
  for (int i = 0; i < 100; ++i) {  // a reply within 5 s
    pollfd p{fd.get(), POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    const ssize_t n = ::read(fd.get(), buf.data(), buf.size());
    if (n <= 0) break;
    reply.append(buf.data(), static_cast<std::size_t>(n));
  }
  if (reply.empty()) return Error("no reply from " + path);
  while (!reply.empty() && reply.back() == '\n') reply.pop_back();
  return reply;
}

}  // namespace zarvo::netlab
