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
  auto a = IncomingFile::create("report.pdf");
  ASSERT_TRUE(a) << a.error().text;
  EXPECT_EQ(a->path(), (home_ / "Downloads" / "zarvo-report.pdf").string());
  ASSERT_TRUE(a->append(std::span<const std::uint8_t>(
      reinterpret_cast<const std::uint8_t*>("first"), 5)));
  ASSERT_TRUE(a->finish());

  auto b = IncomingFile::create("report.pdf");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->path(), (home_ / "Downloads" / "zarvo-report (1).pdf").string());
  auto c = IncomingFile::create("report.pdf");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->path(), (home_ / "Downloads" / "zarvo-report (2).pdf").string());
  auto d = IncomingFile::create("noext");
  auto e = IncomingFile::create("noext");
  ASSERT_TRUE(d && e);
  EXPECT_EQ(e->path(), (home_ / "Downloads" / "zarvo-noext (1)").string());
  EXPECT_EQ(slurp(a->path()), "first");  // the first file is untouched
}

TEST_F(IncomingFileTest, DiscardRemovesThePartialFile) {
  auto f = IncomingFile::create("x.bin");
  ASSERT_TRUE(f);
  std::string path = f->path();
  EXPECT_TRUE(fs::exists(path));
  f->discard();
  EXPECT_FALSE(fs::exists(path));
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
  auto f = IncomingFile::create("y.txt");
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
