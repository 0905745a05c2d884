// Opening the X11 backend where it cannot work: no display, a display without XTest. Uses a
// private Xvfb (never the shared test display), so it needs no display lock.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "common/private_x_server.h"
#include "input/injector.h"
#include "platform/linux/injector_x11.h"

namespace zarvo::platform {
namespace {

using test::PrivateXServer;

std::vector<std::string> small_xvfb(std::initializer_list<std::string> extra) {
  std::vector<std::string> args{"-screen", "0", "64x64x24", "-nolisten", "tcp"};
  args.insert(args.end(), extra);
  return args;
}

TEST(X11InputSinkOpen, NoDisplayFailsTheInjectorWithATextNamingIt) {
  ::setenv("DISPLAY", ":250", 1);  // nothing listens there in our environments
  auto r = input::Injector::create();
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().text.find("无法打开 X 显示 \":250\""), std::string::npos) << r.error().text;
}

TEST(X11InputSinkOpen, DisplayWithoutXTestGivesATextNamingIt) {
  PrivateXServer x("Xvfb", small_xvfb({"-extension", "XTEST"}));
  if (x.name().empty()) {
    GTEST_SKIP() << "Xvfb did not start";
  }
  auto r = open_x11_input_sink(x.name().c_str());
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().text.find("XTest"), std::string::npos) << r.error().text;

  PrivateXServer with_xtest("Xvfb", small_xvfb({}));
  if (with_xtest.name().empty()) {
    GTEST_SKIP() << "Xvfb did not start";
  }
  auto ok = open_x11_input_sink(with_xtest.name().c_str());
  EXPECT_TRUE(ok.ok()) << ok.error().text;
}

}  // namespace
}  // namespace zarvo::platform
