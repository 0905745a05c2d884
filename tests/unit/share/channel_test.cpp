// The host's handling of control-channel messages, with a recording input backend and a
// recorded reply channel.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "common/temp_home.h"
#include "input/injector.h"
#include "input/input_sink.h"
#include "share/control_channel.h"
#include "share/share_state.h"

namespace zarvo::share {
namespace {

namespace fs = std::filesystem;

struct FakeSink : input::InputSink {
  std::vector<std::string>* log;
  explicit FakeSink(std::vector<std::string>* l) : log(l) {}
  input::ScreenSize screen_size() override { return {1000, 500}; }
  void move(input::ScreenPoint p, bool dragging) override {
    log->push_back((dragging ? "drag " : "move ") + std::to_string(p.x) + "," +
                   std::to_string(p.y));
  }
  void button(input::MouseButton, bool down, input::ScreenPoint p) override {
    log->push_back((down ? "down " : "up ") + std::to_string(p.x) + "," + std::to_string(p.y));
  }
  void wheel(input::WheelAxis, std::int32_t v) override {
    log->push_back("wheel " + std::to_string(v));
  }
  void key(const input::KeyStroke& k) override {
    log->push_back("key " + std::to_string(k.mac_code) + (k.down ? " down" : " up"));
  }
};

std::vector<std::string> g_shell;
std::mutex g_shell_mutex;
void record_shell(void*, const char* text) {
  std::lock_guard lock(g_shell_mutex);
  g_shell.push_back(text);
}

class ChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto [tx, rx] = make_watch(false);
    st_ = std::make_shared<ShareStateData>(
        1920, tx, std::make_unique<input::Injector>(std::make_unique<FakeSink>(&input_)), "",
        [](std::string_view text) { record_shell(nullptr, std::string(text).c_str()); });
    ctx_ = make_test_context([this](std::string s) { replies_.push_back(std::move(s)); });
    {
      std::lock_guard lock(g_shell_mutex);
      g_shell.clear();
    }
  }
  void text(const std::string& s) {
    dispatch_message(*st_, *ctx_, false,
                     std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
  }
  void binary(const std::string& s) {
    dispatch_message(*st_, *ctx_, true,
                     std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
  }
  std::string downloads(const std::string& name) { return (home_ / "Downloads" / name).string(); }

  zarvo::test::TempHome temp_home_{"zarvo-share"};
  fs::path home_ = temp_home_.path();
  std::vector<std::string> input_;
  std::vector<std::string> replies_;
  ShareState st_;
  std::shared_ptr<ChannelContext> ctx_;
};

TEST_F(ChannelTest, QualityIsClampedAndFractionsIgnored) {
  struct Case {
    std::string msg;
    std::size_t width;
  } cases[] = {{R"({"t":"quality","w":100})", 640},
               {R"({"t":"quality","w":8000})", 5120},
               {R"({"t":"quality","w":1280})", 1280},
               {R"({"t":"quality","w":1920.5})", 1280},
               {R"({"t":"quality","w":-5})", 1280}};
  for (const auto& c : cases) {
    text(c.msg);
    EXPECT_EQ(st_->max_width.load(), c.width) << c.msg;
  }
}

TEST_F(ChannelTest, KeyFrameRequestOnlyWhenExact) {
  text(R"({"t":"kf"} x)");
  EXPECT_FALSE(st_->force_keyframe.load());
  text(R"( {"t":"kf"} )");
  EXPECT_TRUE(st_->force_keyframe.exchange(false));
}

TEST_F(ChannelTest, LongTermReportsWaitForTheEncoderInOrderAndAFloodIsCut) {
  text(protocol::long_term_confirmed_text(1, 31));
  text(R"({"t":"ltr","a":"lost","idr":1,"last":40})");  // incomplete: dropped
  text(protocol::long_term_lost_text(1, 40, 42));
  auto reports = st_->take_long_term_reports();
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(std::get<protocol::LongTermConfirmed>(reports[0]),
            (protocol::LongTermConfirmed{1, 31}));
  EXPECT_EQ(std::get<protocol::LongTermLost>(reports[1]), (protocol::LongTermLost{1, 40, 42}));
  EXPECT_TRUE(st_->take_long_term_reports().empty()) << "taken once";
  EXPECT_FALSE(st_->force_keyframe.load());

  for (int i = 0; i < 1000; ++i) text(protocol::long_term_lost_text(1, 40, 42));
  EXPECT_EQ(st_->take_long_term_reports().size(), share::ShareStateData::kMaxLongTermReports);
}

TEST_F(ChannelTest, TheRepairChannelTakesLongTermReportsAndNothingElse) {
  auto send = [&](std::string_view t, bool binary = false) {
    dispatch_repair_message(*st_, binary,
                            std::span(reinterpret_cast<const std::uint8_t*>(t.data()), t.size()));
  };
  send(protocol::long_term_lost_text(2, 10, 12));
  send(protocol::long_term_lost_text(2, 10, 12), /*binary=*/true);
  send(R"({"t":"kf"})");
  send(protocol::mouse_text(protocol::Mouse{0.5, 0.5, "down", 0}));
  send("not json");
  auto reports = st_->take_long_term_reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(std::get<protocol::LongTermLost>(reports[0]), (protocol::LongTermLost{2, 10, 12}));
  EXPECT_FALSE(st_->force_keyframe.load());
  EXPECT_TRUE(input_.empty()) << "no input through the repair channel";
}

TEST_F(ChannelTest, PingsAreEchoedInShortestForm) {
  text(R"({"t":"p","ts":1})");
  text(R"({"t":"p","ts":1.5})");
  text(R"({"t":"p","ts":1734000000123.25})");
  ASSERT_EQ(replies_.size(), 3u);
  EXPECT_EQ(replies_[0], R"({"t":"p","ts":1})");
  EXPECT_EQ(replies_[1], R"({"t":"p","ts":1.5})");
  EXPECT_EQ(replies_[2], R"({"t":"p","ts":1734000000123.25})");
}

TEST_F(ChannelTest, InputEventsReachTheInjectorInOrder) {
  text(R"({"t":"m","x":0,"y":0,"a":"down","b":0})");
  text(R"({"t":"m","x":0.5,"y":0.5,"a":"move","b":0})");
  text(R"({"t":"m","x":1,"y":1,"a":"up","b":0})");
  text(R"({"t":"m","x":0.5,"y":0.5})");  // no action: ignored
  text(R"({"t":"s","dx":0.5,"dy":-2.9})");
  text(R"({"t":"mk","kc":0,"down":true})");
  text("not json at all");
  std::vector<std::string> expected = {"down 0,0", "drag 500,250", "up 1000,500", "wheel 2",
                                       "key 0 down"};
  EXPECT_EQ(input_, expected);
}

TEST_F(ChannelTest, ClipboardGoesToTheShellAsSortedJson) {
  text(R"({"text":"你好\"x","t":"clip"})");
  text(
      "{\"t\":\"clip\",\"text\":\"a\xFF"
      "b\"}");  // invalid UTF-8 is replaced, then handled
  std::lock_guard lock(g_shell_mutex);
  ASSERT_EQ(g_shell.size(), 2u);
  EXPECT_EQ(g_shell[0], R"({"t":"clip","text":"你好\"x"})");
  EXPECT_EQ(g_shell[1],
            "{\"t\":\"clip\",\"text\":\"a\xEF\xBF\xBD"
            "b\"}");
}

TEST_F(ChannelTest, FileReceptionWithProgressAndDone) {
  binary("before any offer");  // dropped
  EXPECT_TRUE(replies_.empty());
  text(R"({"a":"offer","name":"../../etc/report.txt","size":1000,"t":"fx"})");
  ASSERT_EQ(replies_.size(), 1u);
  EXPECT_EQ(replies_[0], R"({"t":"fx","a":"ok"})");
  binary(std::string(600, 'a'));
  binary(std::string(400, 'b'));
  EXPECT_EQ(st_->rx_remaining.load(), 0u);
  char name[64];
  std::uint64_t received = 0, total = 0;
  EXPECT_EQ(share_file_progress(st_, name, sizeof name, &received, &total), 1);
  EXPECT_EQ(received, 1000u);
  EXPECT_EQ(total, 1000u);
  EXPECT_STREQ(name, "zarvo-report.txt");
  char small[4];
  EXPECT_EQ(share_file_progress(st_, small, sizeof small, nullptr, nullptr), 1);
  EXPECT_STREQ(small, "zar");
  const std::string path = downloads("zarvo-report.txt");
  EXPECT_FALSE(fs::exists(path)) << "named before the end";
  text(R"({"t":"fx","a":"end"})");
  EXPECT_FALSE(fs::exists(path + ".part"));
  std::ifstream in(path, std::ios::binary);
  std::string content((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(content, std::string(600, 'a') + std::string(400, 'b'));
  std::lock_guard lock(g_shell_mutex);
  ASSERT_EQ(g_shell.size(), 1u);
  EXPECT_EQ(g_shell[0], R"({"a":"done","path":")" + path + R"(","t":"fx"})");
}

TEST_F(ChannelTest, ExistingFilesAreNeverOverwritten) {
  fs::create_directories(home_ / "Downloads");
  std::ofstream(downloads("zarvo-a.txt")) << "keep me";
  text(R"({"a":"offer","name":"a.txt","size":3,"t":"fx"})");
  binary("new");
  text(R"({"t":"fx","a":"end"})");
  std::ifstream old(downloads("zarvo-a.txt"));
  std::string kept((std::istreambuf_iterator<char>(old)), {});
  EXPECT_EQ(kept, "keep me");
  std::ifstream fresh(downloads("zarvo-a (1).txt"));
  std::string got((std::istreambuf_iterator<char>(fresh)), {});
  EXPECT_EQ(got, "new");
  std::lock_guard lock(g_shell_mutex);
  ASSERT_EQ(g_shell.size(), 1u);
  EXPECT_NE(g_shell[0].find("zarvo-a (1).txt"), std::string::npos);
}

TEST_F(ChannelTest, UncreatableTargetIsRefusedAndNotReportedDone) {
  std::ofstream(home_ / "Downloads") << "a file where the folder should be";
  text(R"({"a":"offer","name":"x.bin","size":4,"t":"fx"})");
  ASSERT_EQ(replies_.size(), 1u);
  EXPECT_NE(replies_[0].find(R"("a":"err")"), std::string::npos);
  binary("data");
  text(R"({"t":"fx","a":"end"})");
  std::lock_guard lock(g_shell_mutex);
  EXPECT_TRUE(g_shell.empty());
  EXPECT_EQ(share_file_progress(st_, nullptr, 0, nullptr, nullptr), 0);
}

TEST_F(ChannelTest, SecondOfferSwitchesLaterChunksToTheNewFile) {
  text(R"({"a":"offer","name":"one","size":10,"t":"fx"})");
  binary("11");
  text(R"({"a":"offer","name":"two","size":2,"t":"fx"})");
  binary("22");
  text(R"({"t":"fx","a":"end"})");
  // The unfinished first file keeps its ".part" name; the second is complete.
  EXPECT_FALSE(fs::exists(downloads("zarvo-one")));
  std::ifstream a(downloads("zarvo-one.part")), b(downloads("zarvo-two"));
  std::string sa((std::istreambuf_iterator<char>(a)), {}),
      sb((std::istreambuf_iterator<char>(b)), {});
  EXPECT_EQ(sa, "11");
  EXPECT_EQ(sb, "22");
}

// A transfer that does not add up is never reported as done and leaves nothing under the name:
// the controller gets an error, the shell nothing, the Downloads folder no partial file.
TEST_F(ChannelTest, IncompleteOrOversizedTransfersFail) {
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    const char* error;  // part of the error answered
  } cases[] = {
      {"short", {"12345"}, "文件不完整：收到 5 字节，应为 10 字节"},
      {"nothing", {}, "文件不完整：收到 0 字节，应为 10 字节"},
      {"too_long", {"123456", "789012"}, "收到的数据超过了文件大小 10 字节"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    replies_.clear();
    const std::string file = std::string("t-") + c.name;
    text(R"({"a":"offer","name":")" + file + R"(","size":10,"t":"fx"})");
    for (const auto& chunk : c.chunks) binary(chunk);
    text(R"({"t":"fx","a":"end"})");
    ASSERT_EQ(replies_.size(), 2u);
    EXPECT_EQ(replies_[0], R"({"t":"fx","a":"ok"})");
    EXPECT_NE(replies_[1].find(R"("a":"err")"), std::string::npos) << replies_[1];
    EXPECT_NE(replies_[1].find(c.error), std::string::npos) << replies_[1];
    EXPECT_FALSE(fs::exists(downloads("zarvo-" + file)));
    EXPECT_FALSE(fs::exists(downloads("zarvo-" + file + ".part")));
  }
  std::lock_guard lock(g_shell_mutex);
  EXPECT_TRUE(g_shell.empty());
}

TEST_F(ChannelTest, OfferLargerThanTheFreeSpaceIsRefused) {
  text(R"({"a":"offer","name":"huge.iso","size":4611686018427387904,"t":"fx"})");
  ASSERT_EQ(replies_.size(), 1u);
  EXPECT_NE(replies_[0].find("磁盘空间不足"), std::string::npos) << replies_[0];
  binary("data");
  EXPECT_FALSE(fs::exists(downloads("zarvo-huge.iso.part")));
}

// Control and bidirectional characters never reach the disk (nor the log line that names the file).
TEST_F(ChannelTest, OfferedNamesLoseControlAndBidiCharacters) {
  testing::internal::CaptureStdout();
  text("{\"a\":\"offer\",\"name\":\"invoice\\u202Efdp\\n.exe\",\"size\":1,\"t\":\"fx\"}");
  const std::string out = testing::internal::GetCapturedStdout();
  binary("x");
  text(R"({"t":"fx","a":"end"})");
  EXPECT_TRUE(fs::exists(downloads("zarvo-invoicefdp.exe")));
  EXPECT_EQ(out.find("\u202E"), std::string::npos) << out;
  EXPECT_NE(out.find("invoicefdp.exe"), std::string::npos) << out;
}

// Whatever ends a session, the keys and buttons its controller still holds are let go, once, at
// the pointer's last position; what was already released is not released again.
TEST_F(ChannelTest, EndOfChannelReleasesWhatTheControllerHolds) {
  text(R"({"t":"mk","kc":59,"down":true,"f":262144})");  // Control
  text(R"({"t":"mk","kc":8,"down":true,"f":262144})");   // C
  text(R"({"t":"mk","kc":0,"down":true})");              // A, released below
  text(R"({"t":"mk","kc":0,"down":false})");
  text(R"({"t":"m","x":0.5,"y":0.5,"a":"down","b":0})");  // a drag that never ends
  text(R"({"t":"m","x":0.25,"y":0.5,"a":"move","b":0})");
  text(R"({"t":"m","x":0.1,"y":0.1,"a":"down","b":3})");  // no such button: nothing held
  input_.clear();
  end_of_channel(*st_, *ctx_);
  EXPECT_EQ(input_, (std::vector<std::string>{"up 250,250", "key 8 up", "key 59 up"}));
  EXPECT_FALSE(st_->injector->left_down());
  input_.clear();
  end_of_channel(*st_, *ctx_);                // a second end: nothing more
  text(R"({"t":"mk","kc":59,"down":true})");  // late events of that channel
  text(R"({"t":"m","x":0.5,"y":0.5,"a":"down","b":2})");
  EXPECT_TRUE(input_.empty());
}

}  // namespace
}  // namespace zarvo::share
