// The signaling protocol over real WebSockets on loopback: registration, authorised pairing,
// relay, bye, refusals, brute-force limits and malformed input.
#include "signaling.h"
#include "crypto.h"
#include "store.h"
#include "support.h"

#include <gtest/gtest.h>

namespace zarvo::server::test {
namespace {

json req_msg(const std::string& to, const std::string& pwd, const std::string& token = "") {
  return {{"pwd", pwd}, {"t", "req"}, {"to", to}, {"token", token}};
}

// Registers a host, connects a controller with the given password and returns its answer.
struct Pairing {
  std::unique_ptr<WsClient> host, ctl;
  std::string id, pwd;
};

Pairing paired(TestServer& ts, const std::string& uuid) {
  Pairing p;
  p.host = std::make_unique<WsClient>(ts.port());
  json reg = p.host->reg(uuid);
  p.id = reg.value("id", "");
  p.pwd = reg.value("pwd", "");
  p.ctl = std::make_unique<WsClient>(ts.port());
  p.ctl->send_json(req_msg(p.id, p.pwd));
  EXPECT_EQ(p.ctl->read_json().value("t", ""), "paired");
  EXPECT_EQ(p.host->read_json().value("t", ""), "paired");
  return p;
}

std::string refusal(WsClient& c, const json& req) {
  c.send_json(req);
  json j = c.read_json();
  EXPECT_EQ(j.value("t", ""), "err") << j.dump();
  return j.value("e", "");
}

TEST(Signaling, RegisterGivesStableIdAndFreshPassword) {
  TestServer ts;
  std::string first_id, first_pwd;
  {
    WsClient host(ts.port());
    json j = host.reg("uuid-1");
    EXPECT_EQ(j.value("t", ""), "reg-ok");
    first_id = j.value("id", "");
    first_pwd = j.value("pwd", "");
    EXPECT_EQ(first_id.size(), 6u);
    EXPECT_TRUE(std::all_of(first_id.begin(), first_id.end(), ::isdigit));
    EXPECT_GE(first_pwd.size(), 6u);
    EXPECT_LE(first_pwd.size(), 15u);
    host.close();
  }
  WsClient again(ts.port());
  json j = again.reg("uuid-1");
  EXPECT_EQ(j.value("id", ""), first_id);
  EXPECT_NE(j.value("pwd", ""), first_pwd);
  WsClient other(ts.port());
  EXPECT_NE(other.reg("uuid-2").value("id", ""), first_id);
}

TEST(Signaling, PairsRelaysSdpUnchangedAndSaysByeWhenControllerLeaves) {
  TestServer ts;
  Pairing p = paired(ts, "u-host");
  // Unusual spacing and member order must survive the relay byte for byte.
  const std::string offer =
      R"({ "t":"sdp",  "sdp":"v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\n", "x":[1,2] })";
  p.ctl->send(offer);
  EXPECT_EQ(p.host->read(), offer);
  const std::string answer = R"({"sdp":"v=0\r\nanswer","t":"sdp"})";
  p.host->send(answer);
  EXPECT_EQ(p.ctl->read(), answer);

  p.ctl->close();
  EXPECT_EQ(p.host->read_json(), json({{"t", "bye"}}));

  // The host stays registered for the next controller, with the same password.
  WsClient next(ts.port());
  next.send_json(req_msg(p.id, p.pwd));
  EXPECT_EQ(next.read_json().value("t", ""), "paired");
  EXPECT_EQ(p.host->read_json().value("t", ""), "paired");
}

TEST(Signaling, ByeToControllerWhenHostLeaves) {
  TestServer ts;
  Pairing p = paired(ts, "u-host");
  p.host->close();
  EXPECT_EQ(p.ctl->read_json(), json({{"t", "bye"}}));
  WsClient late(ts.port());
  EXPECT_EQ(refusal(late, req_msg(p.id, p.pwd)), reason::kOffline);
}

TEST(Signaling, PairedCarriesTheOtherSidesId) {
  TestServer ts;
  WsClient host(ts.port());
  json reg = host.reg("u1");
  WsClient ctl(ts.port());
  ctl.send_json(req_msg(reg["id"], reg["pwd"]));
  json to_ctl = ctl.read_json();
  json to_host = host.read_json();
  EXPECT_EQ(to_ctl.value("id", ""), reg["id"]);
  EXPECT_FALSE(to_host.value("id", "").empty());
  EXPECT_NE(to_host.value("id", ""), reg["id"]);
}

TEST(Signaling, RefusalReasons) {
  TestServer ts;
  Pairing p = paired(ts, "busy-host");
  WsClient idle(ts.port());
  json reg = idle.reg("idle-host");
  struct Case {
    const char* what;
    json req;
    const char* reason;
  } cases[] = {
      {"unknown id", req_msg("999999x", "x"), reason::kOffline},
      {"empty id", req_msg("", "x"), reason::kOffline},
      {"wrong password", req_msg(reg["id"], "wrong-pwd"), reason::kWrongPassword},
      {"empty password", req_msg(reg["id"], ""), reason::kWrongPassword},
      {"busy", req_msg(p.id, p.pwd), reason::kBusy},
      {"id too long", req_msg("1234567890123456", "x"), reason::kBadRequest},
  };
  for (const auto& c : cases) {
    WsClient ctl(ts.port());
    EXPECT_EQ(refusal(ctl, c.req), c.reason) << c.what;
  }
  // A registered host's socket cannot also request.
  EXPECT_EQ(refusal(idle, req_msg(p.id, p.pwd)), reason::kBadRequest);
}

TEST(Signaling, SecurityPasswordAndAccountTokenAuthorise) {
  TestServer ts;
  // An account made through the HTTP API.
  {
    auto store = open_sqlite_store(ts.cfg.db_path);
    ASSERT_TRUE(store.ok());
    ASSERT_TRUE((*store)->add_invite(crypto::digest("INV-A"), 0).ok());
    ASSERT_TRUE((*store)->add_invite(crypto::digest("INV-B"), 0).ok());
  }
  auto make_account = [&](const std::string& name, const std::string& invite) {
    json body{{"name", name}, {"password", "secret-pass"}, {"invite", invite}};
    EXPECT_EQ(http_request(ts.port(), "POST", "/api/user/register", body.dump()).status, 200);
    auto r = http_request(ts.port(), "POST", "/api/user/login",
                          json{{"name", name}, {"password", "secret-pass"}}.dump());
    EXPECT_EQ(r.status, 200);
    return r.body_json().value("token", "");
  };
  std::string token_a = make_account("alice", "INV-A");
  std::string token_b = make_account("bob", "INV-B");
  ASSERT_FALSE(token_a.empty());

  WsClient host(ts.port());
  json reg = host.reg("u-sec", "my-security-pw", token_a);
  const std::string id = reg["id"];

  {
    WsClient ctl(ts.port());
    ctl.send_json(req_msg(id, "my-security-pw"));
    EXPECT_EQ(ctl.read_json().value("t", ""), "paired") << "security password";
    host.read_json();
  }
  host.read_json();  // bye
  {
    WsClient ctl(ts.port());
    ctl.send_json(req_msg(id, "", token_a));
    EXPECT_EQ(ctl.read_json().value("t", ""), "paired") << "same-account token";
    host.read_json();
  }
  host.read_json();  // bye
  WsClient other(ts.port());
  EXPECT_EQ(refusal(other, req_msg(id, "", token_b)), reason::kWrongPassword) << "other account";
  EXPECT_EQ(refusal(other, req_msg(id, "", "not-a-token")), reason::kWrongPassword);
}

TEST(Signaling, SecondRegistrationOfSameUuidClosesTheOlderSocket) {
  TestServer ts;
  Pairing p = paired(ts, "dup");
  WsClient newer(ts.port());
  json reg = newer.reg("dup");
  EXPECT_EQ(reg.value("id", ""), p.id);
  EXPECT_EQ(p.ctl->read_json(), json({{"t", "bye"}})) << "the old session's controller is told";
  EXPECT_TRUE(p.host->closed_by_server());
  // The new registration is the live one, with its own password.
  WsClient ctl(ts.port());
  EXPECT_EQ(refusal(ctl, req_msg(p.id, p.pwd)), reason::kWrongPassword);
  ctl.send_json(req_msg(p.id, reg["pwd"]));
  EXPECT_EQ(ctl.read_json().value("t", ""), "paired");
}

TEST(Signaling, RegisterWithoutUuidIsRefusedAndClosed) {
  TestServer ts;
  for (json uuid : {json(""), json(nullptr), json(42)}) {
    WsClient host(ts.port());
    host.send_json({{"t", "reg"}, {"pwd", ""}, {"uuid", uuid}});
    json j = host.read_json();
    EXPECT_EQ(j.value("t", ""), "err");
    EXPECT_EQ(j.value("e", ""), reason::kNoUuid);
    EXPECT_TRUE(host.closed_by_server());
  }
}

TEST(Signaling, MalformedFramesAreIgnoredWithoutDisturbingOthers) {
  TestServer ts;
  Pairing p = paired(ts, "steady");
  WsClient noisy(ts.port());
  for (const char* junk : {"not json", "[1,2,3]", "42", R"({"t":"nope"})", R"({"t":5})",
                           R"({"t":"sdp","sdp":"unpaired"})", R"({"no_t":1})", "{\"t\":\"reg\""}) {
    noisy.send(junk);
  }
  // Still served: a well-formed message gets its answer.
  EXPECT_EQ(noisy.reg("noisy").value("t", ""), "reg-ok");

  // The established pair keeps relaying.
  p.ctl->send(R"({"sdp":"x","t":"sdp"})");
  EXPECT_EQ(p.host->read(), R"({"sdp":"x","t":"sdp"})");
}

TEST(Signaling, BinaryAndOversizedFramesCloseOnlyThatSocket) {
  TestServer ts;
  Pairing p = paired(ts, "steady");
  {
    WsClient bin(ts.port());
    bin.send_binary(std::string("\x01\x02\x03", 3));
    EXPECT_TRUE(bin.closed_by_server());
  }
  {
    WsClient big(ts.port());
    big.send(std::string(ts.cfg.max_ws_message + 1, 'a'));
    EXPECT_TRUE(big.closed_by_server());
  }
  // An sdp just under the cap is relayed.
  std::string sdp =
      json{{"sdp", std::string(ts.cfg.max_ws_message - 100, 'v')}, {"t", "sdp"}}.dump();
  p.ctl->send(sdp);
  EXPECT_EQ(p.host->read(), sdp);
}

TEST(Signaling, DeviceLockDoublesAfterFiveFailuresAndSuccessClearsIt) {
  TestServer ts([](ServerConfig& c) {
    c.device_limits.per_minute = 1000;
    c.device_limits.per_hour = 1000;
  });
  WsClient host(ts.port());
  json reg = host.reg("target");
  const std::string id = reg["id"], pwd = reg["pwd"];
  WsClient ctl(ts.port());
  for (int i = 0; i < 5; ++i) EXPECT_EQ(refusal(ctl, req_msg(id, "bad")), reason::kWrongPassword);
  // Locked: even the right password is not looked at.
  EXPECT_EQ(refusal(ctl, req_msg(id, pwd)), reason::kTooMany);
  ts.clock->advance_ms(1000);
  EXPECT_EQ(refusal(ctl, req_msg(id, "bad")), reason::kWrongPassword);  // 6th failure: 2 s
  ts.clock->advance_ms(1000);
  EXPECT_EQ(refusal(ctl, req_msg(id, pwd)), reason::kTooMany);
  ts.clock->advance_ms(1000);
  EXPECT_EQ(refusal(ctl, req_msg(id, "bad")), reason::kWrongPassword);  // 7th failure: 4 s
  ts.clock->advance_ms(3900);
  EXPECT_EQ(refusal(ctl, req_msg(id, pwd)), reason::kTooMany);
  ts.clock->advance_ms(100);
  ctl.send_json(req_msg(id, pwd));
  EXPECT_EQ(ctl.read_json().value("t", ""), "paired");
  host.read_json();
  ctl.close();
  host.read_json();  // bye
  // The success cleared the count: five more failures before a lock.
  WsClient again(ts.port());
  for (int i = 0; i < 5; ++i) EXPECT_EQ(refusal(again, req_msg(id, "bad")), reason::kWrongPassword);
  EXPECT_EQ(refusal(again, req_msg(id, pwd)), reason::kTooMany);
}

TEST(Signaling, DeviceLockIsCapped) {
  TestServer ts([](ServerConfig& c) {
    c.device_limits.per_minute = 1000;
    c.device_limits.per_hour = 1000;
  });
  WsClient host(ts.port());
  json reg = host.reg("target");
  WsClient ctl(ts.port());
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(refusal(ctl, req_msg(reg["id"], "bad")), reason::kWrongPassword);
    ts.clock->advance_s(ts.cfg.device_limits.max_delay_s);
  }
  ctl.send_json(req_msg(reg["id"], reg["pwd"]));
  EXPECT_EQ(ctl.read_json().value("t", ""), "paired") << "a lock never exceeds the cap";
}

TEST(Signaling, AddressLimitHoldsAgainstAnotherAddressSuccess) {
  TestServer ts;
  // Failures spread over three hosts so that no device lock starts.
  std::vector<std::unique_ptr<WsClient>> hosts;
  std::vector<json> regs;
  for (int i = 0; i < 4; ++i) {
    hosts.push_back(std::make_unique<WsClient>(ts.port()));
    regs.push_back(hosts.back()->reg("h" + std::to_string(i)));
  }
  WsClient attacker(ts.port(), "127.0.0.2");
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(refusal(attacker, req_msg(regs[i % 3]["id"], "bad")), reason::kWrongPassword);
  }
  EXPECT_EQ(refusal(attacker, req_msg(regs[3]["id"], regs[3]["pwd"])), reason::kTooMany);

  WsClient owner(ts.port(), "127.0.0.3");
  owner.send_json(req_msg(regs[3]["id"], regs[3]["pwd"]));
  EXPECT_EQ(owner.read_json().value("t", ""), "paired");
  hosts[3]->read_json();
  owner.close();
  hosts[3]->read_json();  // bye

  EXPECT_EQ(refusal(attacker, req_msg(regs[3]["id"], regs[3]["pwd"])), reason::kTooMany);
  ts.clock->advance_s(61);
  attacker.send_json(req_msg(regs[3]["id"], regs[3]["pwd"]));
  EXPECT_EQ(attacker.read_json().value("t", ""), "paired");
}

TEST(Signaling, AddressHourLimit) {
  TestServer ts;
  std::vector<std::unique_ptr<WsClient>> hosts;
  std::vector<json> regs;
  for (int i = 0; i < 7; ++i) {
    hosts.push_back(std::make_unique<WsClient>(ts.port()));
    regs.push_back(hosts.back()->reg("h" + std::to_string(i)));
  }
  WsClient attacker(ts.port(), "127.0.0.2");
  int n = 0;
  for (int minute = 0; minute < 5; ++minute) {
    for (int i = 0; i < 6; ++i, ++n) {
      EXPECT_EQ(refusal(attacker, req_msg(regs[n % 6]["id"], "bad")), reason::kWrongPassword);
    }
    ts.clock->advance_s(61);
  }
  EXPECT_EQ(refusal(attacker, req_msg(regs[6]["id"], regs[6]["pwd"])), reason::kTooMany)
      << "30 in an hour";
  ts.clock->advance_s(3600);
  attacker.send_json(req_msg(regs[6]["id"], regs[6]["pwd"]));
  EXPECT_EQ(attacker.read_json().value("t", ""), "paired");
}

}  // namespace
}  // namespace zarvo::server::test
