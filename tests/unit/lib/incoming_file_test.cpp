#include "lib/incoming_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/temp_home.h"

namespace zarvo {
namespace {

namespace fs = std::filesystem;

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class IncomingFileTest : public ::testing::Test {
 protected:
  zarvo::test::TempHome temp_home_{"zarvo-home"};
  fs::path home_ = temp_home_.path();
};

TEST_F(IncomingFileTest, CreatesDownloadsFolderAndNeverOverwrites) {
  auto a = IncomingFile::create("report.pdf", 5);
  ASSERT_TRUE(a) << a.error().text;
  EXPECT_EQ(a->path(), (home_ / "Downloads" / "zarvo-report.pdf").string());
  ASSERT_TRUE(
      a->append(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>("first"), 5)));
  // Until it is finished the file exists only under its ".part" name.
  EXPECT_FALSE(fs::exists(a->path()));
  EXPECT_EQ(slurp(a->part_path()), "first");
  ASSERT_TRUE(a->finish());
  EXPECT_FALSE(fs::exists(a->part_path()));

  auto b = IncomingFile::create("report.pdf", 5);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->path(), (home_ / "Downloads" / "zarvo-report (1).pdf").string());
  auto c = IncomingFile::create("report.pdf", 5);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->path(), (home_ / "Downloads" / "zarvo-report (2).pdf").string());
  auto d = IncomingFile::create("noext", 0);
  auto e = IncomingFile::create("noext", 0);
  ASSERT_TRUE(d && e);
  EXPECT_EQ(e->path(), (home_ / "Downloads" / "zarvo-noext (1)").string());
  EXPECT_EQ(slurp(a->path()), "first");  // the first file is untouched
}

TEST_F(IncomingFileTest, DiscardRemovesThePartialFileAbandonKeepsIt) {
  auto f = IncomingFile::create("x.bin", 1);
  ASSERT_TRUE(f);
  const std::string part = f->part_path();
  EXPECT_EQ(part, (home_ / "Downloads" / "zarvo-x.bin.part").string());
  EXPECT_TRUE(fs::exists(part));
  f->discard();
  EXPECT_FALSE(fs::exists(part));
  EXPECT_FALSE(fs::exists(f->path()));

  auto g = IncomingFile::create("x.bin", 1);
  ASSERT_TRUE(g);
  g->abandon();
  EXPECT_TRUE(fs::exists(g->part_path()));
  // A ".part" left behind keeps its name taken: the next one goes elsewhere.
  auto h = IncomingFile::create("x.bin", 1);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->path(), (home_ / "Downloads" / "zarvo-x (1).bin").string());
}

// A file that appears under the target name while the transfer runs is not overwritten by the
// finished one; that one takes the next free name.
TEST_F(IncomingFileTest, FinishNeverReplacesAFileThatAppearedMeanwhile) {
  auto f = IncomingFile::create("late.txt", 3);
  ASSERT_TRUE(f);
  std::ofstream(f->path()) << "someone else's";
  ASSERT_TRUE(
      f->append(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>("new"), 3)));
  ASSERT_TRUE(f->finish());
  EXPECT_EQ(slurp((home_ / "Downloads" / "zarvo-late.txt").string()), "someone else's");
  EXPECT_EQ(f->path(), (home_ / "Downloads" / "zarvo-late (1).txt").string());
  EXPECT_EQ(slurp(f->path()), "new");
}

TEST_F(IncomingFileTest, OfferLargerThanTheFreeSpaceIsRefused) {
  auto f = IncomingFile::create("huge.iso", std::uint64_t{1} << 62);
  ASSERT_FALSE(f);
  EXPECT_NE(f.error().text.find("磁盘空间不足"), std::string::npos) << f.error().text;
  EXPECT_TRUE(fs::is_empty(home_ / "Downloads"));
}

TEST(SafeFileName, DropsControlAndBidiCharacters) {
  struct {
    std::string in, out;
  } cases[] = {
      {"report.pdf", "report.pdf"},
      {"新建 文档.txt", "新建 文档.txt"},
      {"invoice\u202Efdp.exe", "invoicefdp.exe"},  // RIGHT-TO-LEFT OVERRIDE: "invoiceexe.pdf"
      {"a\u2066b\u2069c\u200Ed\u061Ce", "abcde"},
      {"line\nbreak\r\t.txt", "linebreak.txt"},
      {"\x1b[31mred\x7f", "[31mred"},
      {"c1\u0085\u009bx", "c1x"},
      {"\xff\xfe"
       "bad",
       "\uFFFD\uFFFD"
       "bad"},  // invalid UTF-8 is replaced, not passed on
      {"\n\u202E", "file"},
  };
  for (const auto& c : cases) EXPECT_EQ(safe_file_name(c.in), c.out) << c.in;
}

TEST_F(IncomingFileTest, UnwritableFolderIsAnErrorWithText) {
  fs::create_directories(home_ / "Downloads");
  ::chmod((home_ / "Downloads").c_str(), 0500);
  if (::geteuid() == 0) {
    // root ignores permission bits; use a file where the folder should be instead
    ::chmod((home_ / "Downloads").c_str(), 0755);
    fs::remove_all(home_ / "Downloads");
    std::ofstream(home_ / "Downloads") << "not a folder";
  }
  auto f = IncomingFile::create("y.txt", 1);
  ASSERT_FALSE(f);
  EXPECT_NE(f.error().text.find("无法创建文件"), std::string::npos);
  ::chmod((home_ / "Downloads").c_str(), 0755);
}

TEST(HomeDir, MissingHomeFallsBackToTmp) {
  std::string old = std::getenv("HOME") ? std::getenv("HOME") : "";
  ::unsetenv("HOME");
  EXPECT_EQ(downloads_target("a.txt"), "/tmp/Downloads/zarvo-a.txt");
  ::setenv("HOME", old.c_str(), 1);
}

}  // namespace
}  // namespace zarvo
