// The server against hostile clients on loopback: guesses sent all at once, guesses that would
// lock the owner out, ID probing, and unauthenticated use of sockets, hashing, device records and
// log storage. Every attacker is bounded in count, and every wait in time.
#include "crypto.h"
#include "signaling.h"
#include "store.h"
#include "support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace zarvo::server::test {
namespace {

json req_msg(const std::string& to, const std::string& pwd, const std::string& token = "") {
  return {{"pwd", pwd}, {"t", "req"}, {"to", to}, {"token", token}};
}

json reg_msg(const std::string& uuid, const std::string& spwd = "", const std::string& token = "") {
  return {{"name", "box"}, {"plat", "linux"}, {"pwd", ""},    {"spwd", spwd},
          {"t", "reg"},    {"token", token},  {"uuid", uuid}, {"ver", "0.1.0"}};
}

// What a message got back: "paired", "reg-ok", the reason of an "err", or "" for nothing.
std::string outcome(WsClient& c) {
  auto t = c.read();
  if (!t) return "";
  json j = json::parse(*t, nullptr, false);
  if (j.is_discarded()) return "?";
  const std::string type = j.value("t", "");
  return type == "err" ? j.value("e", "") : type;
}

// Opens one WebSocket per message (from its source address), sends every message, then reads
// every first answer: the server sees them all at once.
std::map<std::string, int> ws_burst(std::uint16_t port,
                                    const std::vector<std::pair<std::string, json>>& sends) {
  std::vector<std::unique_ptr<WsClient>> clients;
  for (const auto& [source, msg] : sends) {
    clients.push_back(std::make_unique<WsClient>(port, source, 20000));
  }
  for (std::size_t i = 0; i < sends.size(); ++i) clients[i]->send_json(sends[i].second);
  std::map<std::string, int> counts;
  for (auto& c : clients) ++counts[outcome(*c)];
  return counts;
}

std::string burst_text(const std::map<std::string, int>& counts) {
  std::string s;
  for (const auto& [k, v] : counts) s += "[" + k + "]=" + std::to_string(v) + " ";
  return s;
}

std::string login_body(const std::string& name, const std::string& pwd) {
  return json{{"name", name}, {"password", pwd}}.dump();
}

void add_invite(TestServer& ts, const std::string& code) {
  auto store = open_sqlite_store(ts.cfg.db_path);
  ASSERT_TRUE(store.ok());
  ASSERT_TRUE((*store)->add_invite(crypto::digest(code), 0).ok());
}

std::string make_account(TestServer& ts, const std::string& name) {
  add_invite(ts, "invite-" + name);
  auto r = http_request(
      ts.port(), "POST", "/api/user/register",
      json{{"name", name}, {"password", "pass-word"}, {"invite", "invite-" + name}}.dump(),
      {{"Content-Type", "application/json"}});
  EXPECT_EQ(r.status, 200) << r.body;
  auto l = http_request(ts.port(), "POST", "/api/user/login", login_body(name, "pass-word"),
                        {{"Content-Type", "application/json"}});
  EXPECT_EQ(l.status, 200) << l.body;
  return l.body_json().value("token", "");
}

// ---- guesses sent at once ---------------------------------------------------------------------

// Thirty guesses of the security password in one burst from one address (as many connections as
// one address may open), the right one among them: no more are verified than sent one by one
// (five), so the right one does not get through by numbers; the rest are refused unverified.
TEST(Hostile, BurstOfSecurityPasswordGuessesIsVerifiedAtMostFiveTimes) {
  TestServer ts;
  WsClient host(ts.port());
  json reg = host.reg("burst-target", "right-secret");
  const std::string id = reg.value("id", "");
  std::vector<std::pair<std::string, json>> sends;
  for (int i = 0; i < 29; ++i)
    sends.push_back({"127.0.0.2", req_msg(id, "wrong-" + std::to_string(i))});
  sends.push_back({"127.0.0.2", req_msg(id, "right-secret")});
  auto counts = ws_burst(ts.port(), sends);
  const int verified = counts[reason::kWrongPassword] + counts["paired"];
  EXPECT_LE(verified, 5) << burst_text(counts);
  EXPECT_GE(counts[reason::kTooMany] + counts[reason::kServerBusy], 25) << burst_text(counts);
  EXPECT_EQ(counts[""], 0) << "every request is answered: " << burst_text(counts);
}

TEST(Hostile, BurstOfLoginsIsVerifiedAtMostFiveTimes) {
  TestServer ts;
  make_account(ts, "victim");
  std::vector<HttpSend> sends;
  for (int i = 0; i < 29; ++i) {
    sends.push_back({"POST", "/api/user/login", login_body("victim", "wrong-" + std::to_string(i)),
                     "127.0.0.2"});
  }
  sends.push_back({"POST", "/api/user/login", login_body("victim", "pass-word"), "127.0.0.2"});
  std::map<int, int> statuses;
  for (int s : http_burst(ts.port(), sends)) ++statuses[s];
  EXPECT_LE(statuses[401] + statuses[200], 5);
  EXPECT_EQ(statuses[429] + statuses[503] + statuses[401] + statuses[200], 30);
}

// ---- the owner is not locked out --------------------------------------------------------------

TEST(Hostile, GuessesFromOneAddressDoNotLockTheOwnerOut) {
  TestServer ts;
  const std::string token = make_account(ts, "owner");
  WsClient host(ts.port());
  json reg = host.reg("owned-device", "", token);
  const std::string id = reg["id"], pwd = reg["pwd"];
  WsClient attacker(ts.port(), "127.0.0.2");
  for (int i = 0; i < 5; ++i) {
    attacker.send_json(req_msg(id, "bad"));
    EXPECT_EQ(outcome(attacker), reason::kWrongPassword);
  }
  attacker.send_json(req_msg(id, pwd));
  EXPECT_EQ(outcome(attacker), reason::kTooMany) << "the guessing address is locked";

  struct {
    const char* what;
    json req;
  } owners[] = {{"temporary password", req_msg(id, pwd)},
                {"account token", req_msg(id, "", token)}};
  for (const auto& o : owners) {
    WsClient owner(ts.port(), "127.0.0.3");
    owner.send_json(o.req);
    EXPECT_EQ(outcome(owner), "paired") << o.what;
    EXPECT_EQ(outcome(host), "paired") << o.what;
    owner.close();
    EXPECT_EQ(outcome(host), "bye") << o.what;
  }
}

// Guesses spread over many addresses reach the device's softer cap: then passwords are refused
// from everywhere for a while, but the account's token still gets the owner in.
TEST(Hostile, TokenGetsInWhileGuessesFromManyAddressesHoldTheDevice) {
  TestServer ts([](ServerConfig& c) { c.device_limits.target_per_hour = 8; });
  const std::string token = make_account(ts, "owner");
  WsClient host(ts.port());
  json reg = host.reg("owned-device", "", token);
  const std::string id = reg["id"], pwd = reg["pwd"];
  for (int a = 10; a < 18; ++a) {
    WsClient guesser(ts.port(), "127.0.0." + std::to_string(a));
    guesser.send_json(req_msg(id, "bad"));
    EXPECT_EQ(outcome(guesser), reason::kWrongPassword) << a;
  }
  WsClient owner(ts.port(), "127.0.0.3");
  owner.send_json(req_msg(id, pwd));
  EXPECT_EQ(outcome(owner), reason::kTooMany);
  owner.send_json(req_msg(id, "", token));
  EXPECT_EQ(outcome(owner), "paired");
}

// ---- ID probing -------------------------------------------------------------------------------

// Unknown IDs cost the address: twenty a minute, over any number of sockets, and a socket is
// closed after ten refusals.
TEST(Hostile, ProbingIdsIsBoundedPerSocketAndPerAddress) {
  TestServer ts;
  int offline = 0, too_many = 0, n = 0;
  for (int socket = 0; socket < 5 && too_many == 0; ++socket) {
    WsClient prober(ts.port(), "127.0.0.2");
    for (int i = 0; i < 10; ++i) {
      prober.send_json(req_msg(std::to_string(100000 + n++), "x"));
      const std::string o = outcome(prober);
      if (o != reason::kOffline) {
        too_many += o == reason::kTooMany;
        break;
      }
      ++offline;
    }
    if (too_many == 0) {
      EXPECT_TRUE(prober.closed_by_server()) << "ten refusals close the socket";
    }
  }
  EXPECT_EQ(offline, 20);
  EXPECT_EQ(too_many, 1);
  WsClient other(ts.port(), "127.0.0.3");
  other.send_json(req_msg("100000", "x"));
  EXPECT_EQ(outcome(other), reason::kOffline) << "other addresses are not affected";
  ts.clock->advance_s(61);
  WsClient later(ts.port(), "127.0.0.2");
  later.send_json(req_msg("100000", "x"));
  EXPECT_EQ(outcome(later), reason::kOffline) << "the minute has passed";
}

// ---- unauthenticated resources ----------------------------------------------------------------

// Sockets that never register are closed after the deadline; so is a controller that was
// refused. A registered host stays.
TEST(Hostile, SocketsThatNeverRegisterAreClosed) {
  TestServer ts([](ServerConfig& c) { c.auth_deadline_s = 1; });
  WsClient host(ts.port());
  ASSERT_EQ(host.reg("stays").value("t", ""), "reg-ok");
  std::vector<std::unique_ptr<WsClient>> idle;
  for (int i = 0; i < 5; ++i)
    idle.push_back(std::make_unique<WsClient>(ts.port(), "127.0.0.2", 4000));
  WsClient refused(ts.port(), "127.0.0.2", 4000);
  refused.send_json(req_msg("123456", "x"));
  EXPECT_EQ(outcome(refused), reason::kOffline);
  RawConnection raw(ts.port(), "127.0.0.2");  // not even an HTTP request
  for (auto& c : idle) EXPECT_TRUE(c->closed_by_server());
  EXPECT_TRUE(refused.closed_by_server());
  EXPECT_TRUE(raw.closed_within(4000));
  host.send_json(req_msg("123456", "x"));  // still open (a host may not request: refused)
  EXPECT_EQ(outcome(host), reason::kBadRequest);
}

// Connections that have not authenticated are bounded per address, and all connections in total;
// the next one is closed at once. Registered hosts free their address's places.
TEST(Hostile, ConnectionsAreBoundedPerAddressAndInTotal) {
  TestServer ts([](ServerConfig& c) {
    c.max_pending_per_address = 4;
    c.max_connections = 12;
  });
  std::vector<std::unique_ptr<RawConnection>> held;
  for (int i = 0; i < 4; ++i)
    held.push_back(std::make_unique<RawConnection>(ts.port(), "127.0.0.2"));
  RawConnection fifth(ts.port(), "127.0.0.2");
  EXPECT_TRUE(fifth.closed_within(2000)) << "over the address's share";
  EXPECT_FALSE(held.back()->closed_within(200));

  std::vector<std::unique_ptr<WsClient>> hosts;
  for (int i = 0; i < 6; ++i) {
    hosts.push_back(std::make_unique<WsClient>(ts.port(), "127.0.0.3"));
    EXPECT_EQ(hosts.back()->reg("nat-host-" + std::to_string(i)).value("t", ""), "reg-ok") << i;
  }
  // 4 + 6 = 10 connections; two more fit in all.
  held.push_back(std::make_unique<RawConnection>(ts.port(), "127.0.0.4"));
  held.push_back(std::make_unique<RawConnection>(ts.port(), "127.0.0.4"));
  RawConnection over(ts.port(), "127.0.0.5");
  EXPECT_TRUE(over.closed_within(2000)) << "over the total";
  EXPECT_FALSE(held.back()->closed_within(200));
}

// A flood of registrations with a security password (each an argon2 hash) from one address gets
// at most its share of the hashing; the others are refused at once, and a login from elsewhere
// is served meanwhile.
TEST(Hostile, HashingIsBoundedPerAddress) {
  TestServer ts([](ServerConfig& c) { c.new_devices_per_minute = 1000; });
  make_account(ts, "bystander");
  std::vector<std::pair<std::string, json>> sends;
  for (int i = 0; i < 30; ++i) {
    sends.push_back(
        {"127.0.0.2", reg_msg("flood-" + std::to_string(i), "secret-" + std::to_string(i))});
  }
  std::vector<std::unique_ptr<WsClient>> flood;
  for (const auto& [source, msg] : sends)
    flood.push_back(std::make_unique<WsClient>(ts.port(), source, 20000));
  for (std::size_t i = 0; i < sends.size(); ++i) flood[i]->send_json(sends[i].second);
  auto login =
      http_request(ts.port(), "POST", "/api/user/login", login_body("bystander", "pass-word"),
                   {{"Content-Type", "application/json"}}, "127.0.0.3");
  EXPECT_EQ(login.status, 200) << login.body;
  std::map<std::string, int> counts;
  for (auto& c : flood) ++counts[outcome(*c)];
  EXPECT_LE(counts["reg-ok"], 4) << burst_text(counts);
  EXPECT_GE(counts[reason::kServerBusy], 26) << burst_text(counts);
}

TEST(Hostile, NewDeviceRecordsComeAtABoundedRatePerAddress) {
  TestServer ts;
  int ok = 0, refused = 0;
  for (int i = 0; i < 25; ++i) {
    WsClient c(ts.port(), "127.0.0.2");
    const std::string o = [&] {
      c.send_json(reg_msg("fresh-" + std::to_string(i)));
      return outcome(c);
    }();
    (o == "reg-ok" ? ok : refused) += 1;
    if (o != "reg-ok") {
      EXPECT_EQ(o, reason::kTooMany);
    }
  }
  EXPECT_EQ(ok, 20);
  EXPECT_EQ(refused, 5);
  WsClient known(ts.port(), "127.0.0.2");
  EXPECT_EQ(known.reg("fresh-0").value("t", ""), "reg-ok") << "a known device always registers";
  WsClient elsewhere(ts.port(), "127.0.0.3");
  EXPECT_EQ(elsewhere.reg("fresh-elsewhere").value("t", ""), "reg-ok");
}

// Records of devices that registered but were never reached and belong to no account are purged
// after a week unseen; a device that was reached, one in an account and one online stay.
TEST(Hostile, RecordsOfDevicesNeverUsedArePurged) {
  TestServer ts;
  const std::string token = make_account(ts, "keeper");
  {
    WsClient unused(ts.port());
    unused.reg("never-used");
    WsClient in_account(ts.port());
    in_account.reg("in-account", "", token);
    WsClient reached(ts.port());
    json r = reached.reg("reached");
    WsClient ctl(ts.port());
    ctl.send_json(req_msg(r["id"], r["pwd"]));
    EXPECT_EQ(outcome(ctl), "paired");
  }
  WsClient online(ts.port());
  online.reg("online-all-along");
  // The server has seen the others go (the count is published once a second).
  for (int i = 0; i < 50 && ts.server->host_count() != 1; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_EQ(ts.server->host_count(), 1u);
  auto store = open_sqlite_store(ts.cfg.db_path);
  ASSERT_TRUE(store.ok());
  auto exists = [&](const std::string& uuid) {
    auto d = (*store)->device_by_uuid(uuid);
    return d.ok() && d->has_value();
  };
  ts.clock->advance_s(6 * 24 * 3600);
  ts.server->tidy_now();
  EXPECT_TRUE(exists("never-used")) << "not a week yet";
  ts.clock->advance_s(2 * 24 * 3600);
  ts.server->tidy_now();
  EXPECT_FALSE(exists("never-used"));
  for (const char* kept : {"in-account", "reached", "online-all-along"})
    EXPECT_TRUE(exists(kept)) << kept;
}

// Log uploads: a number per address and hour, bytes per address and day, everything kept bounded
// (the oldest go first) and expired after thirty days.
TEST(Hostile, LogUploadsAreRateLimitedAndStorageIsBounded) {
  TestServer ts([](ServerConfig& c) {
    c.log_uploads_per_hour = 3;
    c.log_bytes_per_day = 5000;
    c.logs_max_bytes = 3000;
  });
  auto upload = [&](const std::string& source, std::size_t bytes) {
    return http_request(ts.port(), "POST", "/logs/upload?v=1", std::string(bytes, 'x'), {}, source)
        .status;
  };
  auto files = [&] {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(ts.cfg.logs_dir))
      names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  };
  EXPECT_EQ(upload("127.0.0.2", 1000), 200);
  ts.clock->advance_s(1);
  EXPECT_EQ(upload("127.0.0.2", 1000), 200);
  ts.clock->advance_s(1);
  EXPECT_EQ(upload("127.0.0.2", 1000), 200);
  EXPECT_EQ(upload("127.0.0.2", 10), 429) << "three an hour";
  ts.clock->advance_s(3600);
  EXPECT_EQ(upload("127.0.0.2", 2500), 429) << "over the bytes of the day";
  EXPECT_EQ(upload("127.0.0.3", 1000), 200) << "another address";
  const auto kept = files();
  EXPECT_EQ(kept.size(), 2u) << "3000 bytes kept at most: the oldest went";
  ts.clock->advance_s(31 * 24 * 3600);
  ts.server->tidy_now();
  EXPECT_TRUE(files().empty());
}

}  // namespace
}  // namespace zarvo::server::test
