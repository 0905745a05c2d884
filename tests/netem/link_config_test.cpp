// The words that set a link: every setting, changes that leave the rest alone, and errors that
// name the word that is wrong.
#include <gtest/gtest.h>

#include "link_config.h"

namespace zarvo::netlab {
namespace {

using std::chrono::microseconds;

struct Good {
  const char* line;
  Which which;
  const char* described;  // the settings applied to a clean link
};

class LinkCommand : public ::testing::TestWithParam<Good> {};

TEST_P(LinkCommand, ParsesEverySetting) {
  const Good& g = GetParam();
  auto c = parse_command(g.line);
  ASSERT_TRUE(c.ok()) << g.line << ": " << c.error().text;
  EXPECT_EQ(c->which, g.which);
  EXPECT_FALSE(c->at.has_value());
  EXPECT_EQ(describe(c->change.apply(LinkParams{})), g.described) << g.line;
}

INSTANTIATE_TEST_SUITE_P(
    Lines, LinkCommand,
    ::testing::Values(
        Good{"h2c delay 20ms", Which::kH2c, "delay 20ms"},
        Good{"  both   delay 1.5s jitter 500us  ", Which::kBoth, "delay 1500ms jitter 0.5ms"},
        Good{"c2h loss 1%", Which::kC2h, "loss 1%"},
        Good{"BOTH LOSS 0.5% Delay 20MS", Which::kBoth, "delay 20ms loss 0.5%"},
        Good{"h2c gilbert 5% 10", Which::kH2c, "gilbert 5% 10"},
        Good{"h2c reorder 2%", Which::kH2c, "reorder 2% 10ms"},
        Good{"h2c reorder 2% 3ms rate 1mbit", Which::kH2c, "reorder 2% 3ms rate 1mbit queue 256kb"},
        Good{"h2c rate 2mbit", Which::kH2c, "rate 2mbit queue 256kb"},
        Good{"h2c rate 500kbit queue 64kb", Which::kH2c, "rate 500kbit queue 64kb"},
        Good{"h2c rate 1gbit queue 200ms", Which::kH2c, "rate 1000mbit queue 200ms"},
        Good{"h2c rate 20mbit rate off", Which::kH2c, "none"},
        Good{"both loss 3% clear delay 5ms", Which::kBoth, "delay 5ms"},
        Good{"both loss 0%", Which::kBoth, "none"}),
    [](const auto& info) { return "line" + std::to_string(info.index); });

TEST(LinkCommand, ChangesOnlyWhatItNames) {
  LinkParams p;
  p = parse_command("h2c delay 20ms loss 1% rate 2mbit").value().change.apply(p);
  p = parse_command("h2c rate 20mbit").value().change.apply(p);
  EXPECT_EQ(p.delay, microseconds(20'000));
  EXPECT_DOUBLE_EQ(p.loss, 0.01);
  EXPECT_EQ(p.rate_bps, 20'000'000u);
  p = parse_command("h2c clear").value().change.apply(p);
  EXPECT_EQ(p, LinkParams{});
  // A queue in bytes replaces a queue in time, and the other way round.
  p = parse_command("h2c queue 200ms").value().change.apply(p);
  EXPECT_EQ(p.queue_time, microseconds(200'000));
  p = parse_command("h2c queue 32kb").value().change.apply(p);
  EXPECT_EQ(p.queue_time, microseconds(0));
  EXPECT_EQ(p.queue_bytes, 32u * 1024);
}

TEST(LinkCommand, ErrorsNameTheWrongWord) {
  struct Bad {
    const char* line;
    const char* says;
  };
  for (const Bad& b : {Bad{"", "empty"},
                       Bad{"   ", "empty"},
                       Bad{"sideways delay 5ms", "'sideways': not a direction"},
                       Bad{"h2c", "no setting"},
                       Bad{"h2c delay", "'delay' needs a duration"},
                       Bad{"h2c delay 20", "'delay 20': not a duration"},
                       Bad{"h2c delay -5ms", "not a duration"},
                       Bad{"h2c delay 2h", "not a duration"},
                       Bad{"h2c loss 1", "'loss 1': not a share"},
                       Bad{"h2c loss 101%", "not a share"},
                       Bad{"h2c loss nan%", "not a share"},
                       Bad{"h2c gilbert 5%", "'gilbert' needs a share and a mean burst length"},
                       Bad{"h2c gilbert 100% 5", "below 100%"},
                       Bad{"h2c gilbert 5% 0.5", "burst length"},
                       Bad{"h2c rate fast", "'rate fast': not a rate"},
                       Bad{"h2c rate 2mb", "not a rate"},
                       Bad{"h2c queue lots", "not a size"},
                       Bad{"h2c jitter 5ms colour red", "'colour': unknown setting"},
                       Bad{"at", "'at' needs a time"},
                       Bad{"at soon h2c loss 1%", "'at soon': not a time"},
                       Bad{"at 5", "missing direction"}}) {
    auto c = parse_command(b.line);
    ASSERT_FALSE(c.ok()) << '"' << b.line << '"';
    EXPECT_NE(c.error().text.find(b.says), std::string::npos)
        << '"' << b.line << "\" gave: " << c.error().text;
  }
}

TEST(LinkSchedule, SortsByTimeAndNamesTheBadLine) {
  auto s = parse_schedule(
      "# bandwidth drop and back\n"
      "at 30 h2c rate 20mbit\n"
      "\n"
      "at 10s h2c rate 2mbit   # the drop\n"
      "at 10 both loss 1%\n"
      "at 0.5 c2h delay 5ms\n");
  ASSERT_TRUE(s.ok()) << s.error().text;
  ASSERT_EQ(s->size(), 4u);
  EXPECT_EQ((*s)[0].at, microseconds(500'000));
  EXPECT_EQ((*s)[1].text, "at 10s h2c rate 2mbit");
  EXPECT_EQ((*s)[2].text, "at 10 both loss 1%");  // same time: file order
  EXPECT_EQ((*s)[3].at, microseconds(30'000'000));

  auto bad = parse_schedule("at 1 h2c loss 1%\nh2c loss 2%\n");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().text, "line 2: a schedule line starts with 'at SECONDS'");
  auto worse = parse_schedule("\n\nat 3 h2c rate 9 parsecs\n");
  ASSERT_FALSE(worse.ok());
  EXPECT_EQ(worse.error().text.rfind("line 3: ", 0), 0u) << worse.error().text;
}

}  // namespace
}  // namespace zarvo::netlab
