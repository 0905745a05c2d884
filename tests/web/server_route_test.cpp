// zarvo-server's answers for "/" and the files beside it.
#include <gtest/gtest.h>

#include "server/support.h"
#include "web/http_fetch.h"
#include "web_assets.h"

namespace zarvo::server::test {
namespace {

using boost::beast::http::verb;
using webtest::fetch;

// Starts a fresh TestServer in each test and checks status, headers and body of its HTTP answers.
// Expected bodies and ETags come from find_asset() for the server site, so the tests hold when the
// page's text changes.
TEST(WebRoute, ServesThePageWithItsPolicy) {
  TestServer ts;
  auto page = fetch(ts.port(), verb::get, "/");
  ASSERT_EQ(page.status, 200);
  EXPECT_EQ(page.headers["Content-Type"], "text/html; charset=utf-8");
  EXPECT_EQ(page.headers["Content-Security-Policy"], web::kContentSecurityPolicy);
  EXPECT_EQ(page.headers["X-Content-Type-Options"], "nosniff");
  EXPECT_EQ(page.headers["Cache-Control"], "no-cache");
  EXPECT_EQ(page.body, web::find_asset("/", web::Site::server)->body);
  // A query does not change the file.
  EXPECT_EQ(fetch(ts.port(), verb::get, "/?x=1").body, page.body);

  auto js = fetch(ts.port(), verb::get, "/session.js");
  ASSERT_EQ(js.status, 200);
  EXPECT_EQ(js.headers["Content-Type"], "text/javascript; charset=utf-8");
  EXPECT_EQ(js.body, web::find_asset("/session.js", web::Site::server)->body);
}

TEST(WebRoute, HeadRevalidationAndMethods) {
  TestServer ts;
  const web::Asset* a = web::find_asset("/app.js", web::Site::server);
  auto head = fetch(ts.port(), verb::head, "/app.js");
  EXPECT_EQ(head.status, 200);
  // A HEAD answer names the length a GET would send, though its own body is empty.
  EXPECT_EQ(head.headers["Content-Length"], std::to_string(a->body.size()));
  EXPECT_TRUE(head.body.empty());

  auto again = fetch(ts.port(), verb::get, "/app.js", {{"If-None-Match", std::string(a->etag)}});
  EXPECT_EQ(again.status, 304);
  EXPECT_TRUE(again.body.empty());
  EXPECT_EQ(again.headers["ETag"], a->etag);
  // An ETag that does not match must bring the whole file again, not a 304.
  EXPECT_EQ(fetch(ts.port(), verb::get, "/app.js", {{"If-None-Match", "\"old\""}}).status, 200);

  EXPECT_EQ(fetch(ts.port(), verb::post, "/").status, 405);
  EXPECT_EQ(fetch(ts.port(), verb::put, "/app.js").status, 405);
}

TEST(WebRoute, OtherRoutesAreUnchanged) {
  TestServer ts;
  EXPECT_EQ(fetch(ts.port(), verb::get, "/nothing.js").status, 404);
  // fetch() sends the target as written. /app.js exists, so a 404 shows that the dot segments are
  // not resolved to it.
  EXPECT_EQ(fetch(ts.port(), verb::get, "/../app.js").status, 404);
  // The 401, and the 405 below, show that the API routes still answer for themselves: a path
  // nobody serves would give 404.
  EXPECT_EQ(fetch(ts.port(), verb::get, "/api/user/devices").status, 401);
  EXPECT_EQ(fetch(ts.port(), verb::get, "/api/user/login").status, 405);
}

}  // namespace
}  // namespace zarvo::server::test
