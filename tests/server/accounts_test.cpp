// The account API over HTTP on loopback: registration with invitation codes, login, tokens and
// their expiry, the device list, malformed bodies.
#include "crypto.h"
#include "store.h"
#include "support.h"

#include <gtest/gtest.h>

namespace zarvo::server::test {
namespace {

// GoogleTest builds a new fixture for each test, so each has its own TestServer, and accounts,
// tokens and failed logins do not carry over. Requests go over HTTP; invitations alone are written
// straight to the database. The request helpers return the reply unchecked, so they serve for
// refusals as well.
class Accounts : public ::testing::Test {
 protected:
  // Opens a second store on the database file the running server uses, and adds the digest of the
  // code, not its text. A failed ASSERT leaves only this helper; the calling test carries on.
  void add_invite(const std::string& code) {
    auto store = open_sqlite_store(ts.cfg.db_path);
    ASSERT_TRUE(store.ok());
    ASSERT_TRUE((*store)->add_invite(crypto::digest(code), 0).ok());
  }
  // `source` is the client address, which lets one test play several clients on loopback.
  HttpReply post(const std::string& path, const json& body,
                 const std::string& source = "127.0.0.1") {
    return http_request(ts.port(), "POST", path, body.dump(),
                        {{"Content-Type", "application/json"}}, source);
  }
  // Sends the fields untouched, so tests can pass stray spaces and see what the server does with
  // them.
  HttpReply reg(const std::string& name, const std::string& pwd, const std::string& invite) {
    return post("/api/user/register", {{"name", name}, {"password", pwd}, {"invite", invite}});
  }
  HttpReply login(const std::string& name, const std::string& pwd,
                  const std::string& source = "127.0.0.1") {
    return post("/api/user/login", {{"name", name}, {"password", pwd}}, source);
  }
  HttpReply devices(const std::string& token) {
    return http_request(ts.port(), "GET", "/api/user/devices", "",
                        {{"Authorization", "Bearer " + token}});
  }
  // Returns a login token for a new account whose password is "pass-word", which later logins in
  // the tests rely on. It uses EXPECT because ASSERT needs a void function; if the reply has no
  // token, the caller gets an empty string.
  std::string account(const std::string& name, const std::string& invite) {
    add_invite(invite);
    EXPECT_EQ(reg(name, "pass-word", invite).status, 200);
    auto r = login(name, "pass-word");
    EXPECT_EQ(r.status, 200);
    return r.body_json().value("token", "");
  }

  TestServer ts;
};

TEST_F(Accounts, RegisterLoginAndListDevices) {
  add_invite("code-1");
  // The name is registered with spaces and a tab around it but logs in below as plain "carol". The
  // padded code must be trimmed before hashing, or its digest would not match the stored one of
  // "code-1".
  auto r = reg("  carol\t", "pass-word", " code-1 ");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body_json(), json::object());

  auto l = login("carol", "pass-word");
  ASSERT_EQ(l.status, 200);
  json lj = l.body_json();
  EXPECT_EQ(lj.value("name", ""), "carol");
  const std::string token = lj.value("token", "");
  EXPECT_GE(token.size(), 32u);

  auto empty = devices(token);
  EXPECT_EQ(empty.status, 200);
  // An account without devices gets an empty array, not null or a missing key.
  EXPECT_EQ(empty.body_json(), json({{"devices", json::array()}}));

  WsClient host(ts.port());
  // The token passed here ties the device to carol's account; the id in this reply is the one the
  // list must show.
  json reg_ok = host.reg("dev-uuid", "", token);
  auto d = devices(token);
  ASSERT_EQ(d.status, 200);
  json list = d.body_json()["devices"];
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["id"], reg_ok["id"]);
  EXPECT_EQ(list[0]["name"], "box-dev-uuid");
  EXPECT_EQ(list[0]["plat"], "linux");
  EXPECT_EQ(list[0]["ver"], "0.1.0");
  EXPECT_EQ(list[0]["temp_pwd"], "") << "device passwords are never handed out";
  EXPECT_EQ(list[0]["online"], true);
  // An exact match holds because the test clock does not move between the registration and this
  // line.
  EXPECT_EQ(list[0]["last_seen"], ts.clock->now_s());

  host.close();
  // The server notices the close asynchronously; poll within a bound.
  bool offline = false;
  // Waits in real time, not on the test clock: at most 100 sleeps of 20 ms, about two seconds plus
  // the requests. The device must stay in the list after closing, since entry 0 is read each time.
  for (int i = 0; i < 100 && !offline; ++i) {
    offline = devices(token).body_json()["devices"][0]["online"] == false;
    if (!offline) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(offline);
}

TEST_F(Accounts, DevicesOfOtherAccountsAreNotListed) {
  std::string a = account("alice", "i-a");
  std::string b = account("bobby", "i-b");
  // Both hosts stay connected during the checks, so each account has a device that the other one
  // could wrongly be shown.
  WsClient ha(ts.port());
  ha.reg("ua", "", a);
  WsClient hb(ts.port());
  hb.reg("ub", "", b);
  EXPECT_EQ(devices(a).body_json()["devices"].size(), 1u);
  EXPECT_EQ(devices(b).body_json()["devices"][0]["name"], "box-ub");
}

TEST_F(Accounts, InvitationCodeIsSingleUse) {
  add_invite("once");
  EXPECT_EQ(reg("first", "pass-word", "once").status, 200);
  auto again = reg("second", "pass-word", "once");
  EXPECT_EQ(again.status, 400);
  // A spent code gets the same text as an unknown one in the refusal table below.
  EXPECT_EQ(again.body_json().value("error", ""), "邀请码无效或已被使用");
  EXPECT_EQ(login("second", "pass-word").status, 401) << "no account was made";
}

// "good" is spent on the taken name. "good2" goes along with every row that is not about the
// invitation, so the registration at the end shows that no refusal used it up.
TEST_F(Accounts, RegistrationRefusals) {
  add_invite("good");
  add_invite("good2");
  ASSERT_EQ(reg("taken", "pass-word", "good").status, 200);
  // The limits sit at their edges: " ab" has three characters but two once trimmed, and 33 is one
  // over the longest name. An invitation of one space counts as missing. The taken name comes with
  // a valid code, which has to survive the 409.
  struct Case {
    const char* what;
    json body;
    int status;
    const char* error;
  } cases[] = {
      {"short name",
       {{"name", " ab"}, {"password", "pass-word"}, {"invite", "good2"}},
       400,
       "用户名 ≥3 位、密码 ≥6 位"},
      {"short password",
       {{"name", "abcd"}, {"password", "12345"}, {"invite", "good2"}},
       400,
       "用户名 ≥3 位、密码 ≥6 位"},
      {"no invite",
       {{"name", "abcd"}, {"password", "pass-word"}, {"invite", " "}},
       400,
       "请输入邀请码"},
      {"unknown invite",
       {{"name", "abcd"}, {"password", "pass-word"}, {"invite", "nope"}},
       400,
       "邀请码无效或已被使用"},
      {"name taken",
       {{"name", "taken"}, {"password", "pass-word"}, {"invite", "good2"}},
       409,
       "用户名已被占用"},
      {"long name",
       {{"name", std::string(33, 'n')}, {"password", "pass-word"}, {"invite", "good2"}},
       400,
       "用户名最多 32 位、密码最多 128 位"},
      {"name not a string",
       {{"name", 12345}, {"password", "pass-word"}, {"invite", "good2"}},
       400,
       "请求格式错误"},
      {"control character",
       {{"name", "ab\ncd"}, {"password", "pass-word"}, {"invite", "good2"}},
       400,
       "请求格式错误"},
  };
  for (const auto& c : cases) {
    // Calls post directly because reg takes strings and could not send the number 12345 as a name.
    auto r = post("/api/user/register", c.body);
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_EQ(r.body_json().value("error", ""), c.error) << c.what;
  }
  // The unused code still works after all those refusals.
  EXPECT_EQ(reg("later", "      ", "good2").status, 200) << "six spaces are a valid password";
}

TEST_F(Accounts, MalformedBodiesGetClearErrors) {
  for (const char* path : {"/api/user/register", "/api/user/login"}) {
    // "[1,2]", "\"text\"" and "null" are valid JSON but not objects; they must end in the same 400
    // as text that does not parse.
    for (const char* body : {"", "not json", "[1,2]", "\"text\"", "{\"name\":", "null"}) {
      auto r = http_request(ts.port(), "POST", path, body);
      EXPECT_EQ(r.status, 400) << path << " " << body;
      EXPECT_EQ(r.body_json().value("error", ""), "请求格式错误") << path << " " << body;
    }
  }
  // A known path with the wrong method gives 405, while the unknown path below gives 404.
  auto wrong_method = http_request(ts.port(), "GET", "/api/user/login");
  EXPECT_EQ(wrong_method.status, 405);
  auto big =
      http_request(ts.port(), "POST", "/api/user/login", std::string(ts.cfg.max_api_body + 1, ' '));
  // One byte over the limit. The body is all spaces, so 413 rather than 400 shows that size is
  // judged ahead of content.
  EXPECT_EQ(big.status, 413);
  EXPECT_EQ(http_request(ts.port(), "GET", "/api/nothing").status, 404);
}

TEST_F(Accounts, WrongPasswordAndUnknownUserLookAlike) {
  account("dave", "i-d");
  auto wrong = login("dave", "not-the-password");
  auto unknown = login("nobody", "pass-word");
  EXPECT_EQ(wrong.status, 401);
  EXPECT_EQ(unknown.status, 401);
  // Whole bodies are compared, so the reply does not reveal whether a name exists.
  EXPECT_EQ(wrong.body, unknown.body);
}

TEST_F(Accounts, TokenExpires) {
  std::string token = account("erin", "i-e");
  EXPECT_EQ(devices(token).status, 200);
  // Pins the edge: a token works at an age of token_ttl_s - 1 and is refused at exactly
  // token_ttl_s.
  ts.clock->advance_s(ts.cfg.token_ttl_s - 1);
  EXPECT_EQ(devices(token).status, 200);
  ts.clock->advance_s(1);
  auto r = devices(token);
  EXPECT_EQ(r.status, 401);
  EXPECT_EQ(r.body_json().value("error", ""), "登录已过期，请重新登录");
  // An expired token no longer links a device to the account either.
  std::string fresh = login("erin", "pass-word").body_json().value("token", "");
  // `fresh` belongs to the same account and is there to read its list, which the expired token no
  // longer can.
  WsClient host(ts.port());
  host.reg("u", "", token);
  EXPECT_EQ(devices(fresh).body_json()["devices"].size(), 0u);
}

// In order: no header, an empty token, another scheme, an unknown token and one of 500 characters.
// All get 401, not a 400 for the odd shapes.
TEST_F(Accounts, BadAuthorizationHeaders) {
  for (std::map<std::string, std::string> h :
       {std::map<std::string, std::string>{},
        {{"Authorization", "Bearer "}},
        {{"Authorization", "Basic abc"}},
        {{"Authorization", "Bearer unknown-token"}},
        {{"Authorization", "Bearer " + std::string(500, 'a')}}}) {
    EXPECT_EQ(http_request(ts.port(), "GET", "/api/user/devices", "", h).status, 401);
  }
}

TEST_F(Accounts, LoginAttemptsAreRateLimited) {
  account("frank", "i-f");
  // Five failures are still answered 401. The sixth attempt gets 429 although its password is
  // right, so the lock outranks the password; one second on the test clock then lifts it.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(login("frank", "bad-password").status, 401);
  auto locked = login("frank", "pass-word");
  EXPECT_EQ(locked.status, 429);
  EXPECT_EQ(locked.body_json().value("error", ""), "尝试次数过多，请稍后再试");
  ts.clock->advance_s(1);
  EXPECT_EQ(login("frank", "pass-word").status, 200);

  // Per address: the sixth failure of one address within a minute locks that address only.
  account("gina", "i-g");
  account("hank", "i-h");
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(login(i % 2 ? "gina" : "hank", "bad-password", "127.0.0.2").status, 401);
  }
  EXPECT_EQ(login("gina", "pass-word", "127.0.0.2").status, 429);
  // Gina gets in from another address, so her name is not locked. The next line shows that this
  // success does not clear the count of 127.0.0.2.
  EXPECT_EQ(login("gina", "pass-word", "127.0.0.3").status, 200);
  EXPECT_EQ(login("gina", "pass-word", "127.0.0.2").status, 429);
}

}  // namespace
}  // namespace zarvo::server::test
