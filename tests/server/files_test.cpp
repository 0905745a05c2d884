// Release files under "/updates/" and the log upload endpoint.
#include "http_api.h"
#include "support.h"

#include <gtest/gtest.h>

#include <fstream>

namespace zarvo::server::test {
namespace {

// Creates missing parent directories, so tests can fill the release directory without preparing
// it. The stream closes within the statement, so the data is written before the next request.
void write(const fs::path& p, const std::string& data) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << data;
}

// A file that cannot be opened reads as an empty string.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(Updates, NotFoundWithoutReleases) {
  TestServer ts;
  EXPECT_EQ(http_request(ts.port(), "GET", "/updates/latest.json").status, 404);
}

TEST(Updates, ServesDescriptorAndPackage) {
  TestServer ts;
  write(fs::path(ts.cfg.releases_dir) / "latest.json", R"({"version":"1.2.3"})");
  std::string pkg(300000, '\0');
  // i * 7 runs through all 256 byte values, because 7 is odd. NUL, line breaks and high bytes are
  // all included, so any handling of the package as text would damage it.
  for (std::size_t i = 0; i < pkg.size(); ++i) pkg[i] = static_cast<char>(i * 7);
  write(fs::path(ts.cfg.releases_dir) / "zarvo-1.2.3.zip", pkg);

  auto d = http_request(ts.port(), "GET", "/updates/latest.json");
  EXPECT_EQ(d.status, 200);
  EXPECT_EQ(d.body, R"({"version":"1.2.3"})");
  EXPECT_EQ(d.headers["Content-Type"], "application/json");
  auto p = http_request(ts.port(), "GET", "/updates/zarvo-1.2.3.zip");
  EXPECT_EQ(p.status, 200);
  EXPECT_EQ(p.body, pkg);
  auto h = http_request(ts.port(), "HEAD", "/updates/zarvo-1.2.3.zip");
  EXPECT_EQ(h.status, 200);
  // HEAD must announce the length of the full package, as GET would.
  EXPECT_EQ(h.headers["Content-Length"], std::to_string(pkg.size()));
  EXPECT_EQ(http_request(ts.port(), "POST", "/updates/latest.json", "x").status, 405);
}

TEST(Updates, AbsoluteFormTargetsAsProxiesSendThem) {
  struct Case {
    const char* target;
    const char* origin;
  };
  // The scheme is matched without regard to case, host and port are dropped, and the query is
  // kept. An absolute target without a path becomes "/"; an unknown scheme and an empty target
  // come back unchanged.
  for (const Case& c : {Case{"/updates/latest.json", "/updates/latest.json"},
                        Case{"http://dl.example.com/updates/a.zip", "/updates/a.zip"},
                        Case{"HTTPS://dl.example.com:8443/updates/a.zip?v=1", "/updates/a.zip?v=1"},
                        Case{"http://dl.example.com", "/"},
                        Case{"httpx://h/updates/a", "httpx://h/updates/a"},
                        Case{"", ""}}) {
    EXPECT_EQ(origin_target(c.target), c.origin) << c.target;
  }
  TestServer ts;
  write(fs::path(ts.cfg.releases_dir) / "latest.json", R"({"version":"1.2.3"})");
  auto d = http_request(ts.port(), "GET", "http://dl.example.com/updates/latest.json");
  EXPECT_EQ(d.status, 200);
  EXPECT_EQ(d.body, R"({"version":"1.2.3"})");
  // Stripping the host leaves "/updates/../x", which must still be refused: the absolute form is
  // no way round the name check.
  EXPECT_EQ(http_request(ts.port(), "GET", "http://dl.example.com/updates/../x").status, 404);
}

TEST(Updates, NothingOutsideTheReleasesDirectory) {
  TestServer ts;
  // The files outside the directory, the hidden one and the one in "sub" really exist, so a 404
  // for them comes from a refusal and not from an absent file.
  write(fs::path(ts.cfg.releases_dir) / "latest.json", "{}");
  write(ts.dir.path() / "secret.txt", "secret");
  write(ts.dir.path() / "releases-other" / "x.json", "secret");
  write(fs::path(ts.cfg.releases_dir) / ".hidden", "secret");
  fs::create_directories(fs::path(ts.cfg.releases_dir) / "sub");
  write(fs::path(ts.cfg.releases_dir) / "sub" / "a.zip", "secret");
  // The link lies in the release directory under an ordinary name, so its name gives no ground for
  // refusal; what the entry is has to be checked.
  fs::create_symlink(ts.dir.path() / "secret.txt", fs::path(ts.cfg.releases_dir) / "link.txt");
  for (const char* target :
       {"/updates/../secret.txt", "/updates/..%2fsecret.txt", "/updates/%2e%2e/secret.txt",
        "/updates/..", "/updates/", "/updates/.hidden", "/updates/sub/a.zip", "/updates/sub",
        "/updates//etc/passwd", "/updates/link.txt", "/updates/..\\secret.txt",
        "/updates/../releases-other/x.json", "/updates/latest.json%00.zip", "/updates/test.db"}) {
    // Sent raw so that dots, backslashes and percent sequences reach the server exactly as
    // written.
    auto r = http_raw(ts.port(), std::string("GET ") + target +
                                     " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(r.status, 404) << target;
    // Catches contents sent along with a 404. Some targets contain the word themselves, so an
    // error page that repeats the target fails as well.
    EXPECT_EQ(r.body.find("secret"), std::string::npos) << target;
  }
}

TEST(Updates, SafeReleaseNames) {
  EXPECT_TRUE(safe_release_name("latest.json"));
  EXPECT_TRUE(safe_release_name("zar_vo-1.2.3.zip"));
  // A leading dot rules out ".", ".." and hidden files alike. "a%2fb" is refused as it stands,
  // without being decoded first.
  for (const char* bad : {"", ".", "..", ".x", "a/b", "a\\b", "a%2fb", "a b", "é.zip"}) {
    EXPECT_FALSE(safe_release_name(bad)) << bad;
  }
  EXPECT_FALSE(safe_release_name(std::string(129, 'a')));
}

// No log directory counts as no files. Directory order is unspecified, so callers check for a
// single file before using the first entry.
std::vector<fs::path> log_files(const TestServer& ts) {
  std::vector<fs::path> out;
  if (fs::exists(ts.cfg.logs_dir)) {
    for (const auto& e : fs::directory_iterator(ts.cfg.logs_dir)) out.push_back(e.path());
  }
  return out;
}

TEST(LogUpload, StoresBodyWithTimeAddressAndVersion) {
  TestServer ts;
  const std::string text =
      "host=box os=Debian 12 ver=0.1.0 time=...\n===== 本次会话 =====\nline 1\n";
  auto r = http_request(ts.port(), "POST", "/logs/upload?v=0.1.0", text, {}, "127.0.0.5");
  EXPECT_GE(r.status, 200);
  EXPECT_LT(r.status, 300);
  auto files = log_files(ts);
  ASSERT_EQ(files.size(), 1u);
  std::string stored = read(files[0]);
  // The first line is the server's, the rest is the upload. The fields are searched in the first
  // line alone because the uploaded text also contains "ver=0.1.0" and "time=".
  auto nl = stored.find('\n');
  std::string header = stored.substr(0, nl);
  EXPECT_NE(header.find("addr=127.0.0.5"), std::string::npos) << header;
  EXPECT_NE(header.find("ver=0.1.0"), std::string::npos) << header;
  // Matches just the start of a four-digit year, so the test does not depend on the current date.
  EXPECT_NE(header.find("time=20"), std::string::npos) << header;
  EXPECT_EQ(stored.substr(nl + 1), text);
}

// Once decoded, %0a would begin a new line with a forged address, and "../" could move the file if
// the version were used in its path. The upload is still accepted with 200; it is the version text
// that must be made harmless.
TEST(LogUpload, VersionTextCannotShapeTheStoredFile) {
  TestServer ts;
  auto r = http_raw(ts.port(),
                    "POST /logs/upload?v=../../x%0aaddr=1.2.3.4 HTTP/1.1\r\nHost: x\r\n"
                    "Content-Length: 2\r\nConnection: close\r\n\r\nok");
  EXPECT_EQ(r.status, 200);
  auto files = log_files(ts);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].parent_path(), fs::path(ts.cfg.logs_dir));
  std::string stored = read(files[0]);
  EXPECT_EQ(stored.find("addr=1.2.3.4"), std::string::npos);
  // The body is just "ok", so any slash would come from the header line. That also binds the
  // server's own fields, such as the time format.
  EXPECT_EQ(stored.find('/'), std::string::npos);
}

TEST(LogUpload, RefusesOversizedAndNonUtf8Bodies) {
  // A lowered limit of 65536 bytes keeps the bodies small.
  TestServer ts([](ServerConfig& c) { c.max_log_body = 64 * 1024; });
  auto big = http_request(ts.port(), "POST", "/logs/upload?v=1", std::string(64 * 1024 + 1, 'x'));
  EXPECT_EQ(big.status, 413);
  // Chunked, so the size is only known while reading.
  std::string chunked =
      "POST /logs/upload?v=1 HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n"
      "Connection: close\r\n\r\n";
  // Chunk sizes are hexadecimal: 0x4000 is 16384 bytes, so four chunks reach the limit exactly and
  // the fifth goes over it.
  for (int i = 0; i < 5; ++i) chunked += "4000\r\n" + std::string(0x4000, 'y') + "\r\n";
  chunked += "0\r\n\r\n";
  EXPECT_EQ(http_raw(ts.port(), chunked).status, 413);
  // The bytes ff and fe never occur in UTF-8. The space after \xfe also ends the escape, which
  // would otherwise take in the "e" of "end".
  auto bad = http_request(ts.port(), "POST", "/logs/upload?v=1", std::string("ok \xff\xfe end"));
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.body_json().value("error", ""), "日志必须是 UTF-8 文本");
  // None of the three refusals may leave a file, not even the chunked one, which was partly read
  // before it was refused.
  EXPECT_TRUE(log_files(ts).empty());
  // At the limit it is stored.
  EXPECT_EQ(http_request(ts.port(), "POST", "/logs/upload?v=1", std::string(64 * 1024, 'z')).status,
            200);
  EXPECT_EQ(log_files(ts).size(), 1u);
}

}  // namespace
}  // namespace zarvo::server::test
