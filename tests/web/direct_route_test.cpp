// The host's direct-LAN endpoint serves the browser controller at "/" beside "/ws". Needs an X
// display for the injector (Xvfb in scripts/test).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "common/free_port.h"
#include "web/http_fetch.h"
#include "web_assets.h"
#include "zarvo.h"

namespace zarvo {
namespace {

using boost::beast::http::verb;
using webtest::fetch;

// Runs one direct host for the whole suite and checks its plain HTTP answers against what
// find_asset() returns for the direct site. SetUpTestSuite() leaves the port in port_, the tests
// pass it to fetch(), and TearDownTestSuite() stops the host. Without DISPLAY no host is started
// and SetUp() skips each test.
class DirectRoute : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!std::getenv("DISPLAY")) return;
    zvo_share_set_direct_password("route-pw");
    // A start can fail, for instance when another process takes the port first, so up to five
    // ports are tried; port_ stays 0 if none works.
    for (int i = 0; i < 5 && port_ == 0; ++i) {
      const std::uint16_t p = zarvo::test::free_port();
      if (zvo_share_start(p, 640) == 0) port_ = p;
    }
  }
  static void TearDownTestSuite() {
    zvo_share_stop();
    EXPECT_EQ(zvo_share_wait_stopped(10000), 0);
  }
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display";
    ASSERT_NE(port_, 0) << "the direct host did not start";
  }
  static inline std::uint16_t port_ = 0;
};

TEST_F(DirectRoute, ServesTheDirectPage) {
  auto page = fetch(port_, verb::get, "/");
  ASSERT_EQ(page.status, 200);
  EXPECT_EQ(page.body, web::find_asset("/", web::Site::direct)->body);
  EXPECT_NE(page.body.find("data-site=\"direct\""), std::string::npos);
  EXPECT_EQ(page.headers["Content-Security-Policy"], web::kContentSecurityPolicy);
  EXPECT_EQ(page.headers["Content-Type"], "text/html; charset=utf-8");

  auto js = fetch(port_, verb::get, "/app.js");
  EXPECT_EQ(js.status, 200);
  EXPECT_EQ(js.body, web::find_asset("/app.js", web::Site::direct)->body);
}

TEST_F(DirectRoute, MethodsAndOtherPaths) {
  EXPECT_EQ(fetch(port_, verb::head, "/").status, 200);
  EXPECT_EQ(fetch(port_, verb::post, "/").status, 405);
  // zarvo-server answers 405 to the same request, as it has this route; the 404 here shows that
  // the direct host does not.
  EXPECT_EQ(fetch(port_, verb::get, "/api/user/login").status, 404);
  EXPECT_EQ(fetch(port_, verb::post, "/ws").status, 405);
  const web::Asset* a = web::find_asset("/style.css", web::Site::direct);
  EXPECT_EQ(fetch(port_, verb::get, "/style.css", {{"If-None-Match", std::string(a->etag)}}).status,
            304);
}

}  // namespace
}  // namespace zarvo
