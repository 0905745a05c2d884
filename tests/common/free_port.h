// A TCP port on 127.0.0.1 that was free a moment ago, for a test to listen on later.
//
// The pick lies below the kernel's ephemeral range (/proc/sys/net/ipv4/ip_local_port_range):
// ports in that range are handed out as the source port of every outgoing connection and as
// every port-0 pick, so with tests running in parallel one picked there is taken again within
// moments. Below it only another test's pick can collide, and the random start makes that rare;
// callers that can still retry on "in use".
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <mutex>
#include <random>
#include <set>

namespace zarvo::test {

namespace detail {

// Binds a TCP socket on 127.0.0.1 to `port` (0: the kernel's pick), closes it and tells the port
// it had; 0 when the bind failed.
inline std::uint16_t bind_and_release(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  socklen_t len = sizeof a;
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0;
  ::close(fd);
  return ok ? ntohs(a.sin_port) : 0;
}

// The first port of the ephemeral range; 32768 when the file cannot be read.
inline unsigned ephemeral_low() {
  std::ifstream f("/proc/sys/net/ipv4/ip_local_port_range");
  unsigned low = 0;
  if (!(f >> low) || low == 0) low = 32768;
  return low;
}

}  // namespace detail

inline std::uint16_t free_port() {
  constexpr unsigned kFirst = 10000;  // above the well-known and most registered services
  static std::mutex mu;
  static std::set<std::uint16_t> handed_out;  // never the same port twice in one process
  static std::mt19937 rng{std::random_device{}()};
  const std::lock_guard lock(mu);
  const unsigned low = detail::ephemeral_low();
  if (low > kFirst + 1000) {
    std::uniform_int_distribution<unsigned> pick(kFirst, low - 1);
    for (int i = 0; i < 200; ++i) {
      const auto port = static_cast<std::uint16_t>(pick(rng));
      if (handed_out.count(port) || detail::bind_and_release(port) != port) continue;
      handed_out.insert(port);
      return port;
    }
  }
  const std::uint16_t port = detail::bind_and_release(0);  // a machine with no room below the range
  if (port) handed_out.insert(port);
  return port;
}

}  // namespace zarvo::test
