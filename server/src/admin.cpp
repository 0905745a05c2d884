/*
 * Runs one-shot operator commands that work on the database, the key file and the release
 * directory directly. Each command parses its flags first, so wrong usage is reported before a
 * file is touched, and initialises libsodium before it needs random numbers or keys. The key file
 * written by keygen is what release reads back through --key; release signs a manifest of the
 * package and publishes a descriptor next to it. Helpers hand errors up as Result values, and the
 * command turns them into exit status 1.
 */
#include "admin.h"

#include "config.h"
#include "crypto.h"
#include "lib/result.h"
#include "store.h"
#include "zarvo_deployment.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace zarvo::server {

namespace fs = std::filesystem;

namespace {

// Flags of the form "--name value"; bare words go to `positional`.
Result<std::map<std::string, std::string>> parse_flags(const std::vector<std::string>& args,
                                                       const std::vector<std::string>& known,
                                                       std::vector<std::string>& positional) {
  // With known = {"--db"}, the arguments create 5 --db x.db leave create and 5 in positional and
  // return {"--db": "x.db"}. A repeated flag keeps its last value.
  std::map<std::string, std::string> out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const auto& a = args[i];
    if (!a.starts_with("--")) {
      positional.push_back(a);
      continue;
    }
    if (std::find(known.begin(), known.end(), a) == known.end())
      return Error(fmt::format("未知参数: {}", a));
    // The word after a flag is taken as its value whatever it looks like, so a value may itself
    // begin with "--". Only a flag at the very end has no value.
    if (i + 1 >= args.size()) return Error(fmt::format("参数 {} 缺少值", a));
    out[a] = args[++i];
  }
  return out;
}

// Returns the exit status 1 so that a command can report and leave in one statement.
int fail(const std::string& text) {
  std::fprintf(stderr, "zarvo-server: %s\n", text.c_str());
  return 1;
}

// Reads the whole file into memory, in binary mode so that package bytes reach the digest
// unchanged. An empty file gives an empty string, not an error.
Result<std::string> read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return Error(fmt::format("无法读取 {}", p.string()));
  std::ostringstream ss;
  ss << in.rdbuf();
  if (!in && !in.eof()) return Error(fmt::format("无法读取 {}", p.string()));
  return ss.str();
}

// Writes data to path through a temporary file and a rename, so readers never see half a file.
Result<void> write_atomic(const fs::path& path, std::string_view data, mode_t mode) {
  // The temporary file sits in the directory of the target, because a rename replaces a file
  // atomically only within one file system. The process id keeps two running processes apart:
  // latest.json is first written as latest.json.tmp4242 by process 4242.
  fs::path tmp = path;
  tmp += fmt::format(".tmp{}", ::getpid());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return Error(fmt::format("无法写入 {}", tmp.string()));
  std::string_view rest = data;
  while (!rest.empty()) {
    // write may take fewer bytes than offered, so the loop goes on with what is left. Leaving
    // early keeps rest non-empty, which counts as failure below.
    ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n <= 0) break;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  // The data is flushed to disk before the rename; otherwise a crash could leave the final name
  // pointing at incomplete content.
  bool ok = rest.empty() && ::fsync(fd) == 0;
  // close stands first in the condition so that the descriptor is closed even when writing has
  // already failed.
  ok = ::close(fd) == 0 && ok;
  std::error_code ec;
  if (ok) fs::rename(tmp, path, ec);
  if (!ok || ec) {
    // This call overwrites ec, so the message below names only the path. The previous file at path
    // is still intact here.
    fs::remove(tmp, ec);
    return Error(fmt::format("无法写入 {}", path.string()));
  }
  return zarvo::ok();
}

}  // namespace

// These exact bytes are signed, so field order, line breaks and the decimal size are part of the
// format: changing any of them makes existing signatures fail.
std::string release_manifest(std::string_view version, std::string_view file, std::uint64_t size,
                             std::string_view sha256_hex) {
  return fmt::format("zarvo-release-v1\nversion={}\nfile={}\nsize={}\nsha256={}\n", version, file,
                     size, sha256_hex);
}

int cmd_invite(const std::vector<std::string>& args) {
  std::vector<std::string> pos;
  auto flags = parse_flags(args, {"--db"}, pos);
  if (!flags) return fail(flags.error().text);
  if (pos.empty() || pos[0] != "create" || pos.size() > 2)
    return fail("用法: zarvo-server invite create [N] [--db FILE]");
  int n = 1;
  if (pos.size() == 2) {
    char* end = nullptr;
    long v = std::strtol(pos[1].c_str(), &end, 10);
    // Text after the digits, as in 12x, leaves end short of the terminator. An empty N parses as 0
    // and an overflowing one as the largest long, so the range check catches both.
    if (*end != '\0' || v < 1 || v > 1000) return fail("N 应为 1 到 1000");
    n = static_cast<int>(v);
  }
  // The same order as for the serve command (flag, then non-empty environment variable, then
  // default), so that both open the same database when given the same settings.
  std::string db = "zarvo-server.db";
  if (const char* e = std::getenv("ZARVO_SERVER_DB"); e && *e) db = e;
  if (flags->count("--db")) db = flags->at("--db");
  if (!crypto::init()) return fail("libsodium 初始化失败");
  auto store = open_sqlite_store(db);
  if (!store) return fail(store.error().text);
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  for (int i = 0; i < n; ++i) {
    // 10 characters of a 31-letter alphabet: about 49 bits, and guesses are rate-limited.
    std::string code = crypto::random_code(10);
    // Only the digest is stored, so the printed line is the one place where the code itself
    // appears. Storing comes before printing: if the third of five codes fails, the two already
    // printed are in the store.
    if (auto r = (*store)->add_invite(crypto::digest(code), now); !r) return fail(r.error().text);
    std::printf("%s\n", code.c_str());
  }
  return 0;
}

int cmd_keygen(const std::vector<std::string>& args) {
  std::vector<std::string> pos;
  auto flags = parse_flags(args, {"--out"}, pos);
  if (!flags) return fail(flags.error().text);
  if (!pos.empty() || !flags->count("--out"))
    return fail("用法: zarvo-server keygen --out KEYFILE");
  if (!crypto::init()) return fail("libsodium 初始化失败");
  const std::string out = flags->at("--out");
  // Never overwrite a key: releases signed with it could no longer be checked by installed apps.
  int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return fail(fmt::format("无法创建 {}（已存在或不可写）", out));
  auto kp = crypto::sign_keypair();
  std::string text = crypto::base64_encode(kp.secret_key) + "\n";
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ok = ::close(fd) == 0 && ok;
  if (!ok) return fail(fmt::format("无法写入 {}", out));
  // Standard output carries only the public key; the secret key goes to the file alone.
  std::printf("%s\n", crypto::base64_encode(kp.public_key).c_str());
  return 0;
}

int cmd_release(const std::vector<std::string>& args) {
  std::vector<std::string> pos;
  auto flags = parse_flags(
      args, {"--key", "--package", "--version", "--notes", "--releases", "--base-url"}, pos);
  if (!flags) return fail(flags.error().text);
  for (const char* required : {"--key", "--package", "--version", "--releases"}) {
    if (!flags->count(required) || !pos.empty()) {
      return fail(
          "用法: zarvo-server release --key KEYFILE --package FILE --version V [--notes TEXT] "
          "--releases DIR [--base-url URL]");
    }
  }
  if (!crypto::init()) return fail("libsodium 初始化失败");
  const fs::path package = flags->at("--package");
  // Only the last path component is published and signed: /tmp/build/app-1.2.zip becomes
  // app-1.2.zip. A path ending in a slash gives an empty name, which is refused below.
  const std::string name = package.filename().string();
  // The same rule the server applies when serving: a name it would refuse is refused here.
  auto safe = [](const std::string& n) {
    // latest.json is reserved because the descriptor is written under that name in the same
    // directory. The leading-dot rule also excludes "." and "..".
    if (n.empty() || n.size() > 128 || n.front() == '.' || n == "latest.json") return false;
    for (char c : n) {
      if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-'))
        return false;
    }
    return true;
  };
  if (!safe(name))
    return fail(fmt::format("安装包文件名不可用: {}（只允许字母、数字、. _ -）", name));
  const std::string version = flags->at("--version");
  if (version.empty()) return fail("版本号不能为空");
  // The version is one line of the signed manifest: a control character could make two different
  // releases read the same.
  if (version.size() > 64 || std::any_of(version.begin(), version.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
      })) {
    return fail("版本号不可用（最多 64 字节，不含控制字符）");
  }

  auto key_text = read_file(flags->at("--key"));
  if (!key_text) return fail(key_text.error().text);
  // Drops the newline that keygen appends. For a file of blanks only, find_last_not_of returns
  // npos, adding 1 wraps to 0, and the empty key is then refused by its length in sign_detached.
  auto key = crypto::base64_decode(key_text->substr(0, key_text->find_last_not_of(" \r\n\t") + 1));
  if (!key) return fail("签名私钥格式错误: " + key.error().text);
  // The package is read once, and the digest, the size and the published copy all come from these
  // bytes, so they agree even if the source file changes meanwhile.
  auto bytes = read_file(package);
  if (!bytes) return fail(bytes.error().text);
  // The signature covers version, file name, size and digest together: an installed application
  // then refuses a package under another version (an old release labelled as new) as well as a
  // changed package.
  const std::string digest = crypto::sha256_hex(*bytes);
  auto sig = crypto::sign_detached(release_manifest(version, name, bytes->size(), digest), *key);
  if (!sig) return fail(sig.error().text);

  std::string base =
      fmt::format("http://{}:{}", ZARVO_DEFAULT_SERVER_HOST, ZARVO_DEFAULT_SERVER_PORT);
  if (flags->count("--base-url")) base = flags->at("--base-url");
  while (base.ends_with('/')) base.pop_back();

  const fs::path dir = flags->at("--releases");
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail(fmt::format("无法创建 {}: {}", dir.string(), ec.message()));
  if (auto r = write_atomic(dir / name, *bytes, 0644); !r) return fail(r.error().text);

  nlohmann::json desc{{"version", version},
                      {"url", fmt::format("{}/updates/{}", base, name)},
                      {"notes", flags->count("--notes") ? flags->at("--notes") : std::string()},
                      {"sha256", digest},
                      {"size", bytes->size()},
                      {"sig", crypto::base64_encode(*sig)}};
  // The descriptor last: clients never see a descriptor whose package is not there yet.
  if (auto r = write_atomic(dir / "latest.json", desc.dump(2) + "\n", 0644); !r)
    return fail(r.error().text);
  std::printf("%s\n", desc.dump(2).c_str());
  return 0;
}

}  // namespace zarvo::server
