#include "protocol/rtc_config.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>

#include "zarvo_deployment.h"

namespace zarvo::protocol {
namespace {

using Env = std::map<std::string, std::string>;

EnvLookup lookup(const Env& env) {
  return [env](const char* name) -> std::optional<std::string> {
    auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  };
}

const std::string kHost = ZARVO_DEFAULT_SERVER_HOST;
const std::string kUser = ZARVO_DEFAULT_TURN_USER;
const std::string kPass = ZARVO_DEFAULT_TURN_PASS;

IceServer stun(const std::string& url) { return IceServer{{url}, "", ""}; }
IceServer turn(const std::string& host, const std::string& user, const std::string& pass) {
  return IceServer{
      {"turn:" + host + ":3478?transport=udp", "turn:" + host + ":3478?transport=tcp"}, user, pass};
}

struct ConfigCase {
  const char* name;
  Env env;
  std::vector<IceServer> want;
};

void PrintTo(const ConfigCase& c, std::ostream* os) { *os << c.name; }

class RtcConfig : public ::testing::TestWithParam<ConfigCase> {};

TEST_P(RtcConfig, BuildsTheIceServersFromEnvironmentAndDefaults) {
  EXPECT_EQ(rtc_config(lookup(GetParam().env)), GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RtcConfig,
    ::testing::Values(
        ConfigCase{"defaults", {}, {stun("stun:" + kHost + ":3478"), turn(kHost, kUser, kPass)}},
        ConfigCase{
            "no_turn_empty_value", {{"ZARVO_NO_TURN", ""}}, {stun("stun:" + kHost + ":3478")}},
        ConfigCase{
            "no_turn_any_value", {{"ZARVO_NO_TURN", "0"}}, {stun("stun:" + kHost + ":3478")}},
        ConfigCase{"stun_replaced_turn_host_kept",
                   {{"ZARVO_STUN", "stun:stun.example.net:19302"}},
                   {stun("stun:stun.example.net:19302"), turn(kHost, kUser, kPass)}},
        ConfigCase{"stun_used_unchanged_even_empty",
                   {{"ZARVO_STUN", ""}},
                   {stun(""), turn(kHost, kUser, kPass)}},
        ConfigCase{"turn_host_only",
                   {{"ZARVO_TURN_HOST", "10.1.2.3"}},
                   {stun("stun:" + kHost + ":3478"), turn("10.1.2.3", kUser, kPass)}},
        ConfigCase{"turn_ipv6_host_bracketed",
                   {{"ZARVO_TURN_HOST", "2001:db8::5"}},
                   {stun("stun:" + kHost + ":3478"), turn("[2001:db8::5]", kUser, kPass)}},
        ConfigCase{"turn_credential_overridden",
                   {{"ZARVO_TURN_USER", "abcdef"},
                    {"ZARVO_TURN_PASS", "0123456789abcdef0123456789abcdef"}},
                   {stun("stun:" + kHost + ":3478"),
                    turn(kHost, "abcdef", "0123456789abcdef0123456789abcdef")}},
        ConfigCase{"no_turn_wins_over_turn_settings",
                   {{"ZARVO_NO_TURN", "1"}, {"ZARVO_TURN_HOST", "10.1.2.3"}},
                   {stun("stun:" + kHost + ":3478")}}),
    [](const auto& info) { return info.param.name; });

// The process-environment form reads the variables afresh on every call.
TEST(RtcConfigProcessEnv, FollowsChangesBetweenCalls) {
  ::unsetenv("ZARVO_STUN");
  ::unsetenv("ZARVO_TURN_HOST");
  ::unsetenv("ZARVO_TURN_USER");
  ::unsetenv("ZARVO_TURN_PASS");
  ::setenv("ZARVO_NO_TURN", "", 1);
  EXPECT_EQ(rtc_config(), std::vector<IceServer>{stun("stun:" + kHost + ":3478")});
  ::unsetenv("ZARVO_NO_TURN");
  ::setenv("ZARVO_TURN_HOST", "10.9.9.9", 1);
  EXPECT_EQ(rtc_config(), (std::vector<IceServer>{stun("stun:" + kHost + ":3478"),
                                                  turn("10.9.9.9", kUser, kPass)}));
  ::unsetenv("ZARVO_TURN_HOST");
}

}  // namespace
}  // namespace zarvo::protocol
