// An in-process server context for the server harnesses: a fresh in-memory store and signaling
// state per input (so every finding replays from its input alone), a manual clock, a blocking
// pool for password hashing, and private releases and logs directories.
#pragma once

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "context.h"
#include "crypto.h"
#include "signaling.h"
#include "slog.h"
#include "store.h"

namespace zarvo::fuzz {

namespace srv = zarvo::server;

struct ServerWorld {
  ServerWorld() {
    if (!srv::crypto::init()) std::abort();
    srv::slog_set_quiet(true);
    root = std::filesystem::temp_directory_path() /
           ("zarvo-fuzz-server-" + std::to_string(::getpid()));
    std::filesystem::create_directories(root / "releases");
    std::filesystem::create_directories(root / "logs");
    std::ofstream(root / "releases" / "latest.json")
        << R"({"version":"9.9.9","url":"https://example.com/z.zip","notes":"n"})";
    std::ofstream(root / "releases" / "z.zip") << "PK\x03\x04";
    auto dummy = srv::crypto::hash_password(srv::crypto::random_token());
    if (!dummy) std::abort();
    dummy_hash = *dummy;
  }
  ~ServerWorld() {
    pool.join();
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }

  // A context over a new in-memory store; `signaling` must outlive its use.
  std::unique_ptr<srv::Context> make_context() {
    auto ctx = std::make_unique<srv::Context>();
    ctx->cfg.releases_dir = (root / "releases").string();
    ctx->cfg.logs_dir = (root / "logs").string();
    ctx->cfg.quiet = true;
    auto store = srv::open_sqlite_store(":memory:");
    if (!store) std::abort();
    ctx->store = std::move(*store);
    ctx->clock = std::make_shared<srv::ManualClock>();
    ctx->pool = &pool;
    ctx->io_pool = &pool;
    ctx->dummy_hash = dummy_hash;
    ctx->apply_limits();
    return ctx;
  }

  // Uploaded logs of an input are not kept.
  void clear_logs() {
    std::error_code ec;
    for (auto& e : std::filesystem::directory_iterator(root / "logs", ec)) {
      std::filesystem::remove_all(e.path(), ec);
    }
  }

  std::filesystem::path root;
  std::string dummy_hash;
  boost::asio::thread_pool pool{1};
};

}  // namespace zarvo::fuzz
