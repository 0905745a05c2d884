// Operator commands: signing key, release publishing, invitation codes.
#include "admin.h"
#include "crypto.h"
#include "support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

namespace zarvo::server::test {
namespace {

// Reads the whole file as bytes. A file that cannot be opened gives an empty string, so it shows
// up later as a mismatch or a JSON parse error.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs the operator's path end to end: make a key, publish a package, check the descriptor and its
// signature with the printed public key, then fetch both files from a server.
TEST(Admin, KeygenAndReleaseWriteASignedDescriptor) {
  ASSERT_TRUE(crypto::init());
  TempDir d;
  const fs::path key = d.path() / "release.key";
  // The public key is printed to stdout, and the rest of the test needs it, so the output must be
  // nothing but the base64 text and its line end.
  testing::internal::CaptureStdout();
  ASSERT_EQ(cmd_keygen({"--out", key.string()}), 0);
  std::string pub_b64 = testing::internal::GetCapturedStdout();
  // Drops trailing newlines. With no other character found, npos + 1 wraps to 0 and the string
  // simply becomes empty.
  pub_b64.erase(pub_b64.find_last_not_of("\n") + 1);
  struct stat st {};
  ASSERT_EQ(::stat(key.c_str(), &st), 0);
  // The mask removes the file type bits, leaving the permissions: read and write for the owner,
  // nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_NE(cmd_keygen({"--out", key.string()}), 0) << "an existing key is never overwritten";

  const fs::path pkg = d.path() / "zar_vo-1.2.0.zip";
  // The temporary stream closes at the end of the statement, so the bytes are on disk before
  // cmd_release reads them.
  std::ofstream(pkg, std::ios::binary) << std::string("PK\x03\x04 package bytes");
  const fs::path rel = d.path() / "releases";
  testing::internal::CaptureStdout();
  // The test does not create `rel`, so the command has to. The base URL ends in a slash, and the
  // expected URL below must not contain a double one.
  ASSERT_EQ(cmd_release({"--key", key.string(), "--package", pkg.string(), "--version", "1.2.0",
                         "--notes", "修复若干问题", "--releases", rel.string(), "--base-url",
                         "https://updates.example.com/"}),
            0);
  testing::internal::GetCapturedStdout();

  json desc = json::parse(slurp(rel / "latest.json"));
  const std::string bytes = slurp(pkg);
  EXPECT_EQ(slurp(rel / "zar_vo-1.2.0.zip"), bytes);
  EXPECT_EQ(desc["version"], "1.2.0");
  EXPECT_EQ(desc["url"], "https://updates.example.com/updates/zar_vo-1.2.0.zip");
  EXPECT_EQ(desc["notes"], "修复若干问题");
  EXPECT_EQ(desc["sha256"], crypto::sha256_hex(bytes));
  EXPECT_EQ(desc["size"], bytes.size());
  auto sig = crypto::base64_decode(desc["sig"].get<std::string>());
  auto pub = crypto::base64_decode(pub_b64);
  // An ASSERT, because both results are dereferenced from here on.
  ASSERT_TRUE(sig.ok() && pub.ok());
  EXPECT_EQ(pub->size(), 32u);
  // The signature covers version, file name, size and digest together (the updater rebuilds this
  // text from the descriptor), so an old package cannot be relabelled as a new version.
  const std::string manifest = "zarvo-release-v1\nversion=1.2.0\nfile=zar_vo-1.2.0.zip\nsize=" +
                               std::to_string(bytes.size()) +
                               "\nsha256=" + crypto::sha256_hex(bytes) + "\n";
  // The signature covers exact bytes: the order of the lines and the last newline are part of it,
  // so a change of layout in the signer alone fails here.
  EXPECT_TRUE(crypto::verify_detached(*sig, manifest, *pub));
  std::string relabelled = manifest;
  // find stops at the first "1.2.0", the version line; the one in the file name stays. A single
  // changed field must be enough to break the signature.
  relabelled.replace(relabelled.find("1.2.0"), 5, "9.9.9");
  EXPECT_FALSE(crypto::verify_detached(*sig, relabelled, *pub));
  // An updater that still checks a signature of the package bytes refuses this descriptor.
  EXPECT_FALSE(crypto::verify_detached(*sig, bytes, *pub));

  // And the server hands both out.
  TestServer ts([&](ServerConfig& c) { c.releases_dir = rel.string(); });
  // The descriptor is compared as parsed JSON, the package byte for byte. Pointing the server at
  // the directory is the only step between publishing and serving.
  EXPECT_EQ(json::parse(http_request(ts.port(), "GET", "/updates/latest.json").body), desc);
  EXPECT_EQ(http_request(ts.port(), "GET", "/updates/zar_vo-1.2.0.zip").body, bytes);
}

TEST(Admin, ReleaseRefusesBadInput) {
  ASSERT_TRUE(crypto::init());
  TempDir d;
  const fs::path key = d.path() / "k";
  testing::internal::CaptureStdout();
  ASSERT_EQ(cmd_keygen({"--out", key.string()}), 0);
  testing::internal::GetCapturedStdout();
  // This file does exist, so its refusal cannot come from a missing package.
  std::ofstream(d.path() / "bad name.zip") << "x";
  std::ofstream(d.path() / "ok.zip") << "x";
  std::ofstream(d.path() / "garbage.key") << "not base64 !!";
  const std::string rel = (d.path() / "rel").string();
  // The version with a line break would otherwise bring its own "file=" line into the signed text,
  // where each field is one line.
  struct Case {
    const char* what;
    std::vector<std::string> args;
  } cases[] = {
      {"unsafe file name",
       {"--key", key.string(), "--package", (d.path() / "bad name.zip").string(), "--version", "1",
        "--releases", rel}},
      {"missing package",
       {"--key", key.string(), "--package", (d.path() / "none.zip").string(), "--version", "1",
        "--releases", rel}},
      {"bad key",
       {"--key", (d.path() / "garbage.key").string(), "--package", (d.path() / "ok.zip").string(),
        "--version", "1", "--releases", rel}},
      {"no version",
       {"--key", key.string(), "--package", (d.path() / "ok.zip").string(), "--releases", rel}},
      {"version with a line break",
       {"--key", key.string(), "--package", (d.path() / "ok.zip").string(), "--version",
        "1.0\nfile=other.zip", "--releases", rel}},
      {"unknown flag",
       {"--key", key.string(), "--package", (d.path() / "ok.zip").string(), "--version", "1",
        "--releases", rel, "--bogus", "1"}},
  };
  // A refusal means three things: a non-zero result, a message on stderr and no descriptor left
  // behind. All rows share `rel`, so a latest.json written by one row would fail the rows after it
  // too.
  for (const auto& c : cases) {
    testing::internal::CaptureStderr();
    EXPECT_NE(cmd_release(c.args), 0) << c.what;
    EXPECT_FALSE(testing::internal::GetCapturedStderr().empty()) << c.what;
    EXPECT_FALSE(fs::exists(fs::path(rel) / "latest.json")) << c.what;
  }
}

TEST(Admin, InviteCreatePrintsUsableCodes) {
  TestServer ts;
  testing::internal::CaptureStdout();
  // Works on the database of a server that is already running; the new codes must be accepted
  // without a restart.
  ASSERT_EQ(cmd_invite({"create", "3", "--db", ts.cfg.db_path}), 0);
  std::string out = testing::internal::GetCapturedStdout();
  std::vector<std::string> codes;
  // Splits on newlines: "a\nb\n" gives "a", then "b", and the search from position 4 ends the
  // loop. Text after the last newline is dropped, so each code needs its own line end.
  for (std::size_t pos = 0, nl; (nl = out.find('\n', pos)) != std::string::npos; pos = nl + 1) {
    codes.push_back(out.substr(pos, nl - pos));
  }
  // Exactly three lines also means that no heading or summary is printed among the codes.
  ASSERT_EQ(codes.size(), 3u);
  for (std::size_t i = 0; i < codes.size(); ++i) {
    // Each code gets its own user name, since a taken name would be refused with 409 whatever the
    // code.
    json body{
        {"name", "user" + std::to_string(i)}, {"password", "pass-word"}, {"invite", codes[i]}};
    EXPECT_EQ(http_request(ts.port(), "POST", "/api/user/register", body.dump()).status, 200)
        << codes[i];
  }
  // Captured to keep the expected error messages out of the test output; the text is not checked.
  testing::internal::CaptureStderr();
  EXPECT_NE(cmd_invite({"create", "0", "--db", ts.cfg.db_path}), 0);
  EXPECT_NE(cmd_invite({"delete", "--db", ts.cfg.db_path}), 0);
  testing::internal::GetCapturedStderr();
}

}  // namespace
}  // namespace zarvo::server::test
