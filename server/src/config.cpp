/*
 * Builds the settings of the serve command in layers: the struct starts with its defaults,
 * environment variables overwrite them, and flags overwrite both. Ports from either source go
 * through one parser, and the rule on TLS files is checked once all layers are in.
 */
#include "config.h"

#include <fmt/format.h>

#include <charconv>
#include <cstdlib>

namespace zarvo::server {

// This text is maintained by hand: a flag added to parse_serve_args or to an operator command
// shows up here only when it is added too.
const char* usage_text() {
  return "usage:\n"
         "  zarvo-server [serve] [--listen ADDR] [--port N] [--db FILE] [--releases DIR] [--logs "
         "DIR]\n"
         "               [--tls-cert FILE --tls-key FILE] [--port-file FILE] [--quiet]\n"
         "      environment: ZARVO_SERVER_LISTEN, ZARVO_SERVER_PORT, ZARVO_SERVER_DB,\n"
         "      ZARVO_SERVER_RELEASES, ZARVO_SERVER_LOGS, ZARVO_SERVER_TLS_CERT, "
         "ZARVO_SERVER_TLS_KEY\n"
         "  zarvo-server invite create [N] [--db FILE]\n"
         "  zarvo-server keygen --out KEYFILE\n"
         "  zarvo-server release --key KEYFILE --package FILE --version V [--notes TEXT]\n"
         "               --releases DIR [--base-url URL]\n";
}

namespace {

// The whole string must be a decimal number from 0 to 65535. 80x fails because parsing stops
// before the x, and -1, an empty string and 65536 fail as well; 0 is accepted.
Result<std::uint16_t> parse_port(const std::string& s) {
  unsigned v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size() || v > 65535) {
    return Error(fmt::format("端口无效: {}", s));
  }
  return static_cast<std::uint16_t>(v);
}

// An unset or empty variable leaves out as it was, so the default survives.
void from_env(const char* name, std::string& out) {
  if (const char* v = std::getenv(name); v && *v) out = v;
}

}  // namespace

Result<ServerConfig> parse_serve_args(const std::vector<std::string>& args) {
  ServerConfig c;
  from_env("ZARVO_SERVER_LISTEN", c.listen_address);
  from_env("ZARVO_SERVER_DB", c.db_path);
  from_env("ZARVO_SERVER_RELEASES", c.releases_dir);
  from_env("ZARVO_SERVER_LOGS", c.logs_dir);
  from_env("ZARVO_SERVER_TLS_CERT", c.tls_cert);
  from_env("ZARVO_SERVER_TLS_KEY", c.tls_key);
  std::string port_env;
  from_env("ZARVO_SERVER_PORT", port_env);
  if (!port_env.empty()) {
    auto p = parse_port(port_env);
    // A malformed port variable is an error even when a valid --port follows, because the flags
    // have not been read yet.
    if (!p) return p.error();
    c.port = *p;
  }

  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--quiet") {
      c.quiet = true;
      continue;
    }
    std::string* target = nullptr;
    if (a == "--listen")
      target = &c.listen_address;
    else if (a == "--db")
      target = &c.db_path;
    else if (a == "--releases")
      target = &c.releases_dir;
    else if (a == "--logs")
      target = &c.logs_dir;
    else if (a == "--tls-cert")
      target = &c.tls_cert;
    else if (a == "--tls-key")
      target = &c.tls_key;
    else if (a == "--port-file")
      target = &c.port_file;
    // --port has no string target since its value is converted, so it is let through here. Bare
    // words have no target either and are refused.
    if (a != "--port" && !target) return Error(fmt::format("未知参数: {}", a));
    if (i + 1 >= args.size()) return Error(fmt::format("参数 {} 缺少值", a));
    const std::string& v = args[++i];
    if (a == "--port") {
      auto p = parse_port(v);
      if (!p) return p.error();
      c.port = *p;
    } else {
      *target = v;
    }
  }
  // Checked on the merged result, so the certificate may come from the environment and the key
  // from a flag.
  if (c.tls_cert.empty() != c.tls_key.empty()) {
    return Error("TLS 需要同时给出证书和私钥 (--tls-cert, --tls-key)");
  }
  return c;
}

}  // namespace zarvo::server
