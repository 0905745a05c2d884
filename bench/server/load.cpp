// Load generator for zarvo-server, on loopback only and bounded in count and time.
//
// Starts the server as a child process, registers N idle hosts, then runs pairings: a fresh
// controller connection requests a host with its password, both get "paired", the controller
// relays an offer, the host answers, the controller leaves (the host gets "bye"). Reports the
// server's memory per idle connection, pairings per second and latency percentiles.
//
// With --flood F, F attackers run from other loopback addresses while the pairings run, each
// repeating one kind of unauthenticated use until the pairings are done: sockets that never
// register, registrations with a security password (an argon2 hash each) under new device IDs,
// requests for IDs that do not exist, logins with wrong passwords, log uploads of 1 MB, and
// oversized frames. The report then shows what the attackers got and the legitimate pairings'
// latency under that load.
//
//   zarvo_server_load [--hosts N] [--pairings M] [--concurrency C] [--seconds S] [--flood F]
//                     [--server PATH]
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using json = nlohmann::json;
using Clock = std::chrono::steady_clock;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

namespace {

struct Options {
  int hosts = 1000;
  int pairings = 2000;
  int concurrency = 8;
  int seconds = 60;
  int flood = 0;
  std::string server = ZARVO_SERVER_BIN;
};

// What the attackers did and got.
struct FloodStats {
  long attempts = 0;
  long refused = 0;    // answered with an error, a refusal status or a closed connection
  long served = 0;     // answered as if legitimate (a registration, an upload stored)
  long idle_held = 0;  // idle sockets open at the end
};

struct HostInfo {
  std::string id, pwd;
};

struct State {
  Options opt;
  std::uint16_t port = 0;
  std::vector<HostInfo> hosts;
  int registered = 0;
  int failed = 0;
  int done_pairings = 0;
  bool pairing_over = false;
  FloodStats flood;
  std::vector<double> pair_ms, exchange_ms;
  Clock::time_point deadline;
  std::string sdp = "v=0\r\n" + std::string(3000, 'a') + "\r\n";  // about the size of a real offer
};

long rss_kib(pid_t pid) {
  std::ifstream in(fmt::format("/proc/{}/status", pid));
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

using Ws = websocket::stream<beast::tcp_stream>;

// Loopback addresses other than 127.0.0.1: the server counts per source address.
std::string host_source(int index) {
  const int a = index / 5;  // five hosts per address: a NAT'd office, not an attack
  return fmt::format("127.1.{}.{}", a / 250, a % 250 + 1);
}
std::string attacker_source(int index) {
  return fmt::format("127.2.{}.{}", index / 250, index % 250 + 1);
}

bool bind_source(beast::tcp_stream& s, const std::string& source) {
  beast::error_code ec;
  s.socket().open(tcp::v4(), ec);
  if (!ec) s.socket().bind(tcp::endpoint(asio::ip::make_address(source), 0), ec);
  return !ec;
}

asio::awaitable<bool> connect(Ws& ws, std::uint16_t port, const std::string& source = "") {
  beast::get_lowest_layer(ws).expires_after(std::chrono::seconds(10));
  if (!source.empty() && !bind_source(beast::get_lowest_layer(ws), source)) co_return false;
  auto [ec] = co_await beast::get_lowest_layer(ws).async_connect(
      tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), use_tuple);
  if (ec) co_return false;
  beast::get_lowest_layer(ws).expires_never();
  ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::client));
  auto [hec] = co_await ws.async_handshake("127.0.0.1", "/ws", use_tuple);
  co_return !hec;
}

asio::awaitable<std::optional<json>> read_json(Ws& ws, beast::flat_buffer& buf) {
  buf.consume(buf.size());
  auto [ec, n] = co_await ws.async_read(buf, use_tuple);
  if (ec) co_return std::nullopt;
  co_return json::parse(beast::buffers_to_string(buf.data()), nullptr, false);
}

// One idle host: registers, then answers every offer until the deadline.
asio::awaitable<void> host(State& st, int index) {
  Ws ws(co_await asio::this_coro::executor);
  if (!co_await connect(ws, st.port, host_source(index))) {
    ++st.failed;
    co_return;
  }
  ws.text(true);
  json reg{{"name", "bench"},
           {"plat", "linux"},
           {"pwd", ""},
           {"spwd", ""},
           {"t", "reg"},
           {"token", ""},
           {"uuid", fmt::format("bench-host-{}", index)},
           {"ver", "0"}};
  auto [wec, wn] = co_await ws.async_write(asio::buffer(reg.dump()), use_tuple);
  beast::flat_buffer buf;
  auto ok = co_await read_json(ws, buf);
  if (wec || !ok || ok->value("t", "") != "reg-ok") {
    ++st.failed;
    co_return;
  }
  st.hosts[static_cast<std::size_t>(index)] = {ok->value("id", ""), ok->value("pwd", "")};
  ++st.registered;
  for (;;) {
    auto m = co_await read_json(ws, buf);
    if (!m) co_return;
    if (m->value("t", "") == "sdp") {
      json ans{{"sdp", st.sdp}, {"t", "sdp"}};
      co_await ws.async_write(asio::buffer(ans.dump()), use_tuple);
    }
  }
}

// One controller worker: pairs with its own share of the hosts, one pairing at a time.
asio::awaitable<void> controller(State& st, int worker) {
  auto ex = co_await asio::this_coro::executor;
  for (int k = 0; st.done_pairings < st.opt.pairings && Clock::now() < st.deadline; ++k) {
    // Worker w uses hosts w, w + C, w + 2C, ...: no two workers ask for the same host at once.
    int per_worker = std::max(1, st.opt.hosts / st.opt.concurrency);
    int index = worker + (k % per_worker) * st.opt.concurrency;
    if (index >= st.opt.hosts) index = worker % st.opt.hosts;
    const HostInfo& h = st.hosts[static_cast<std::size_t>(index)];
    Ws ws(ex);
    auto t0 = Clock::now();
    if (!co_await connect(ws, st.port)) {
      ++st.failed;
      continue;
    }
    ws.text(true);
    auto t1 = Clock::now();
    json req{{"pwd", h.pwd}, {"t", "req"}, {"to", h.id}, {"token", ""}};
    co_await ws.async_write(asio::buffer(req.dump()), use_tuple);
    beast::flat_buffer buf;
    auto paired = co_await read_json(ws, buf);
    auto t2 = Clock::now();
    if (!paired || paired->value("t", "") != "paired") {
      ++st.failed;
      continue;
    }
    json offer{{"sdp", st.sdp}, {"t", "sdp"}};
    co_await ws.async_write(asio::buffer(offer.dump()), use_tuple);
    auto answer = co_await read_json(ws, buf);
    auto t3 = Clock::now();
    if (!answer || answer->value("t", "") != "sdp") {
      ++st.failed;
      continue;
    }
    using ms = std::chrono::duration<double, std::milli>;
    st.pair_ms.push_back(ms(t2 - t1).count());
    st.exchange_ms.push_back(ms(t3 - t0).count());
    ++st.done_pairings;
    co_await ws.async_close(websocket::close_code::normal, use_tuple);
  }
}

// ---- the flood ----------------------------------------------------------------------------------

enum class Attack { idle, hash_reg, probe, bad_login, upload, oversized, kinds };

const char* attack_name(Attack a) {
  switch (a) {
    case Attack::idle:
      return "idle sockets";
    case Attack::hash_reg:
      return "registrations with a security password";
    case Attack::probe:
      return "requests for unknown IDs";
    case Attack::bad_login:
      return "logins with wrong passwords";
    case Attack::upload:
      return "log uploads of 1 MB";
    case Attack::oversized:
      return "oversized frames";
    default:
      return "?";
  }
}

asio::awaitable<void> pause(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(use_tuple);
}

// One HTTP request on a fresh connection; the status, or 0 when the server did not answer.
asio::awaitable<int> http_once(State& st, const std::string& source, beast::http::verb verb,
                               const std::string& target, std::string body) {
  beast::tcp_stream s(co_await asio::this_coro::executor);
  s.expires_after(std::chrono::seconds(10));
  if (!bind_source(s, source)) co_return 0;
  auto [ec] = co_await s.async_connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), st.port),
                                       use_tuple);
  if (ec) co_return 0;
  beast::http::request<beast::http::string_body> req{verb, target, 11};
  req.set(beast::http::field::host, "127.0.0.1");
  req.set(beast::http::field::content_type, "application/json");
  req.body() = std::move(body);
  req.prepare_payload();
  auto [wec, wn] = co_await beast::http::async_write(s, req, use_tuple);
  if (wec) co_return 0;
  beast::flat_buffer buf;
  beast::http::response<beast::http::string_body> res;
  auto [rec, rn] = co_await beast::http::async_read(s, buf, res, use_tuple);
  co_return rec ? 0 : static_cast<int>(res.result_int());
}

// One message of the flood (built outside the coroutine: GCC 12 cannot keep a braced
// initializer list in a coroutine frame).
std::string flood_message(bool hash_reg, int index, long n, int k) {
  const json msg = hash_reg ? json{{"t", "reg"},
                                   {"uuid", fmt::format("flood-{}-{}-{}", index, n, k)},
                                   {"spwd", "long enough secret"},
                                   {"pwd", ""}}
                            : json{{"t", "req"},
                                   {"to", fmt::format("{}", 100000 + (n * 20 + k) % 900000)},
                                   {"pwd", "x"},
                                   {"token", ""}};
  return msg.dump();
}

std::string login_guess(long n) {
  return json{{"name", "nobody"}, {"password", fmt::format("guess-{}", n)}}.dump();
}

asio::awaitable<void> attacker(State& st, int index) {
  const Attack kind = static_cast<Attack>(index % static_cast<int>(Attack::kinds));
  const std::string source = attacker_source(index);
  auto ex = co_await asio::this_coro::executor;
  std::vector<std::unique_ptr<Ws>> held;  // idle sockets of this attacker
  for (long n = 0; !st.pairing_over && Clock::now() < st.deadline; ++n) {
    ++st.flood.attempts;
    if (kind == Attack::idle) {
      auto ws = std::make_unique<Ws>(ex);
      if (co_await connect(*ws, st.port, source)) {
        held.push_back(std::move(ws));
      } else {
        ++st.flood.refused;
        co_await pause(std::chrono::milliseconds(50));
      }
      std::erase_if(held, [](const auto& w) { return !w->is_open(); });
      co_await pause(std::chrono::milliseconds(5));
      continue;
    }
    if (kind == Attack::bad_login) {
      const std::string body = login_guess(n);
      const int status =
          co_await http_once(st, source, beast::http::verb::post, "/api/user/login", body);
      (status == 401 ? st.flood.served : st.flood.refused) += 1;
      continue;
    }
    if (kind == Attack::upload) {
      const std::string body(1 << 20, 'x');
      const int status =
          co_await http_once(st, source, beast::http::verb::post, "/logs/upload?v=1", body);
      (status == 200 ? st.flood.served : st.flood.refused) += 1;
      continue;
    }
    Ws ws(ex);
    if (!co_await connect(ws, st.port, source)) {
      ++st.flood.refused;
      co_await pause(std::chrono::milliseconds(20));
      continue;
    }
    ws.text(true);
    beast::flat_buffer buf;
    if (kind == Attack::oversized) {
      std::string big(256 * 1024, '[');
      co_await ws.async_write(asio::buffer(big), use_tuple);
      auto m = co_await read_json(ws, buf);
      (m ? st.flood.served : st.flood.refused) += 1;
      continue;
    }
    // Several messages per socket, as long as the server answers.
    for (int k = 0; k < 20 && !st.pairing_over; ++k) {
      const std::string msg = flood_message(kind == Attack::hash_reg, index, n, k);
      auto [wec, wn] = co_await ws.async_write(asio::buffer(msg), use_tuple);
      if (wec) break;
      auto m = co_await read_json(ws, buf);
      if (!m) break;
      const std::string t = m->value("t", "");
      (t == "reg-ok" ? st.flood.served : st.flood.refused) += 1;
      if (t == "reg-ok") break;  // a host socket cannot register again
    }
  }
  st.flood.idle_held += static_cast<long>(
      std::count_if(held.begin(), held.end(), [](const auto& w) { return w->is_open(); }));
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  auto i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i], v = argv[i + 1];
    if (a == "--hosts")
      opt.hosts = std::atoi(v.c_str());
    else if (a == "--pairings")
      opt.pairings = std::atoi(v.c_str());
    else if (a == "--concurrency")
      opt.concurrency = std::atoi(v.c_str());
    else if (a == "--seconds")
      opt.seconds = std::atoi(v.c_str());
    else if (a == "--flood")
      opt.flood = std::atoi(v.c_str());
    else if (a == "--server")
      opt.server = v;
    else {
      fmt::print(stderr, "unknown option {}\n", a);
      return 2;
    }
  }
  opt.hosts = std::clamp(opt.hosts, 1, 15000);
  opt.concurrency = std::clamp(opt.concurrency, 1, std::min(256, opt.hosts));
  opt.pairings = std::clamp(opt.pairings, 0, 20000);
  opt.seconds = std::clamp(opt.seconds, 1, 600);
  opt.flood = std::clamp(opt.flood, 0, 240);

  // One socket per host here and one in the server.
  rlimit rl{};
  getrlimit(RLIMIT_NOFILE, &rl);
  rl.rlim_cur = rl.rlim_max;
  setrlimit(RLIMIT_NOFILE, &rl);
  if (static_cast<long>(rl.rlim_cur) < opt.hosts + opt.concurrency + opt.flood * 40 + 64) {
    fmt::print(stderr, "file-descriptor limit {} is too low for {} hosts\n", rl.rlim_cur,
               opt.hosts);
    return 1;
  }

  namespace fs = std::filesystem;
  std::string tmpl = (fs::temp_directory_path() / "zarvo-load-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) return 1;
  const fs::path dir = tmpl;
  const fs::path port_file = dir / "port";
  pid_t pid = fork();
  if (pid == 0) {
    execl(opt.server.c_str(), opt.server.c_str(), "serve", "--listen", "127.0.0.1", "--port", "0",
          "--port-file", port_file.c_str(), "--db", (dir / "db").c_str(), "--releases",
          (dir / "rel").c_str(), "--logs", (dir / "logs").c_str(), "--quiet", nullptr);
    _exit(127);
  }
  State st;
  st.opt = opt;
  for (int i = 0; i < 100 && st.port == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::ifstream in(port_file);
    int p = 0;
    if (in >> p) st.port = static_cast<std::uint16_t>(p);
  }
  auto finish = [&](int rc) {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    std::error_code ec;
    fs::remove_all(dir, ec);
    return rc;
  };
  if (st.port == 0) {
    fmt::print(stderr, "server did not start\n");
    return finish(1);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const long rss_before = rss_kib(pid);

  asio::io_context ioc(1);
  st.hosts.resize(static_cast<std::size_t>(opt.hosts));
  st.deadline = Clock::now() + std::chrono::seconds(opt.seconds);
  // Register in waves so the listen backlog never overflows.
  auto reg_start = Clock::now();
  for (int i = 0; i < opt.hosts; ++i) {
    asio::co_spawn(ioc, host(st, i), asio::detached);
    if (i % 200 == 199) {
      while (st.registered + st.failed <= i - 100 && Clock::now() < st.deadline) ioc.run_one();
    }
  }
  while (st.registered + st.failed < opt.hosts && Clock::now() < st.deadline) ioc.run_one();
  const double reg_s = std::chrono::duration<double>(Clock::now() - reg_start).count();
  // Let the server settle, then read its memory with every host idle.
  for (int i = 0; i < 20; ++i) {
    ioc.poll();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const long rss_idle = rss_kib(pid);

  // The flood starts first and has a second to build up before the pairings begin.
  int attackers_left = opt.flood;
  for (int a = 0; a < opt.flood; ++a) {
    asio::co_spawn(ioc, attacker(st, a), [&](std::exception_ptr) { --attackers_left; });
  }
  if (opt.flood > 0) {
    const auto warm = Clock::now() + std::chrono::seconds(1);
    while (Clock::now() < warm) ioc.run_one_for(std::chrono::milliseconds(50));
  }
  auto pair_start = Clock::now();
  int workers_left = opt.concurrency;
  for (int w = 0; w < opt.concurrency; ++w) {
    asio::co_spawn(ioc, controller(st, w), [&](std::exception_ptr) { --workers_left; });
  }
  while (workers_left > 0 && Clock::now() < st.deadline + std::chrono::seconds(5))
    ioc.run_one_for(std::chrono::milliseconds(100));
  const double pair_s = std::chrono::duration<double>(Clock::now() - pair_start).count();
  const long rss_after = rss_kib(pid);
  st.pairing_over = true;
  while (attackers_left > 0 && Clock::now() < st.deadline + std::chrono::seconds(15))
    ioc.run_one_for(std::chrono::milliseconds(100));

  fmt::print("hosts registered      {} of {} in {:.2f} s ({} failures)\n", st.registered, opt.hosts,
             reg_s, st.failed);
  fmt::print("server RSS            {} KiB empty, {} KiB with idle hosts, {} KiB after pairings\n",
             rss_before, rss_idle, rss_after);
  fmt::print("memory per idle host  {:.1f} KiB\n",
             st.registered ? static_cast<double>(rss_idle - rss_before) / st.registered : 0.0);
  fmt::print("pairings              {} in {:.2f} s = {:.0f}/s (concurrency {})\n", st.done_pairings,
             pair_s, st.done_pairings / pair_s, opt.concurrency);
  fmt::print("req -> paired         p50 {:.2f} ms  p99 {:.2f} ms\n", percentile(st.pair_ms, 0.5),
             percentile(st.pair_ms, 0.99));
  fmt::print("connect -> answer     p50 {:.2f} ms  p99 {:.2f} ms\n",
             percentile(st.exchange_ms, 0.5), percentile(st.exchange_ms, 0.99));
  if (opt.flood > 0) {
    fmt::print("flood                 {} attackers from other addresses:", opt.flood);
    for (int k = 0; k < static_cast<int>(Attack::kinds); ++k) {
      fmt::print("{} {}", k ? "," : "", attack_name(static_cast<Attack>(k)));
    }
    fmt::print(
        "\n                      {} attempts, {} refused, {} served, {} idle sockets still "
        "open at the end\n",
        st.flood.attempts, st.flood.refused, st.flood.served, st.flood.idle_held);
  }
  ioc.stop();
  return finish(st.registered == opt.hosts && st.failed == 0 ? 0 : 1);
}
