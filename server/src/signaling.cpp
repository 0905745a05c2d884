#include "signaling.h"

#include "crypto.h"
#include "slog.h"
#include "text_util.h"

#include <fmt/format.h>

namespace zarvo::server {

using nlohmann::json;

namespace {

// Limits on what a device may tell about itself; longer texts are cut (names) or refused (keys).
constexpr std::size_t kMaxUuid = 128;
constexpr std::size_t kMaxName = 64;
constexpr std::size_t kMaxPlat = 16;
constexpr std::size_t kMaxVer = 32;
constexpr std::size_t kMaxSecret = 128;
// Device IDs: 6 digits while free ones are easy to find, longer only if that space fills up; the
// clients hold at most 15 bytes.
constexpr int kIdDigitsFirst = 6;
constexpr int kIdDigitsLast = 9;
constexpr int kIdTriesPerLength = 32;
constexpr std::size_t kTempPwdLength = 8;

}  // namespace

void send_json(Peer& peer, const std::string& text) {
  peer.send_text(std::make_shared<const std::string>(text));
}

std::string err_message(std::string_view reason) {
  return json{{"e", reason}, {"t", "err"}}.dump();
}

std::shared_ptr<Peer> Signaling::live_host(const std::string& id) const {
  auto it = hosts_.find(id);
  if (it == hosts_.end()) return nullptr;
  auto p = it->second.lock();
  if (!p || p->closed || p->role != Peer::Role::host) return nullptr;
  return p;
}

bool Signaling::online(const std::string& device_id) const {
  return live_host(device_id) != nullptr;
}

asio::awaitable<void> Signaling::on_text(std::shared_ptr<Peer> peer, std::string text) {
  json msg = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (msg.is_discarded() || !msg.is_object()) {
    slog("ws.bad_json", std::pair{"addr", peer->address()},
         std::pair{"bytes", std::to_string(text.size())});
    co_return;
  }
  std::string t = json_str(msg, "t");
  if (t == "reg") {
    co_await on_register(peer, std::move(msg));
  } else if (t == "req") {
    co_await on_request(peer, std::move(msg));
  } else if (t == "sdp") {
    on_sdp(peer, std::move(text));
  } else {
    slog("ws.unknown_type", std::pair{"addr", peer->address()},
         std::pair{"t", utf8_truncate(t, 32)});
  }
}

Result<DeviceRecord> Signaling::device_for(const std::string& uuid) {
  auto found = ctx_.store->device_by_uuid(uuid);
  if (!found) return found.error();
  if (*found) return **found;
  DeviceRecord d;
  d.uuid = uuid;
  for (int digits = kIdDigitsFirst; digits <= kIdDigitsLast; ++digits) {
    for (int i = 0; i < kIdTriesPerLength; ++i) {
      d.id = crypto::random_digits(digits);
      auto inserted = ctx_.store->insert_device(d);
      if (!inserted) return inserted.error();
      if (*inserted) return d;
    }
  }
  return Error("没有空闲的设备 ID");
}

asio::awaitable<void> Signaling::on_register(std::shared_ptr<Peer> peer, json msg) {
  if (peer->role != Peer::Role::none) {
    slog("ws.reg_ignored", std::pair{"addr", peer->address()},
         std::pair{"why", "socket already has a role"});
    co_return;
  }
  const std::string uuid = json_str(msg, "uuid");
  const std::string spwd = json_str(msg, "spwd");
  const std::string token = json_str(msg, "token");
  if (uuid.empty() || uuid.size() > kMaxUuid || has_control(uuid)) {
    // Without a stable identifier the device cannot keep its ID; refuse and close so that the
    // host's start call fails at once instead of waiting for a registration that never comes.
    slog("ws.reg_refused", std::pair{"addr", peer->address()},
         std::pair{"why", "missing or invalid uuid"});
    send_json(*peer, err_message(reason::kNoUuid));
    peer->close("register without uuid");
    co_return;
  }
  if (spwd.size() > kMaxSecret || token.size() > kMaxSecret) {
    slog("ws.reg_refused", std::pair{"addr", peer->address()},
         std::pair{"why", "oversized secret"});
    send_json(*peer, err_message(reason::kBadRequest));
    peer->close("oversized register");
    co_return;
  }
  // Claim the role now: this socket's next frame is only read after this handler returns, and a
  // close in between is seen through peer->closed below.
  peer->role = Peer::Role::host;

  std::string spwd_hash;
  if (!spwd.empty()) {
    auto hash_job = [spwd] {
      auto h = crypto::hash_password(spwd);
      return h ? *h : std::string();
    };
    spwd_hash = co_await on_pool(*ctx_.pool, std::move(hash_job));
    if (spwd_hash.empty()) {
      slog("ws.reg_failed", std::pair{"addr", peer->address()}, std::pair{"why", "hash failed"});
    }
  }
  if (peer->closed) co_return;

  std::optional<std::int64_t> account;
  if (!token.empty()) {
    auto user = ctx_.store->user_of_token(crypto::digest(token), ctx_.clock->now_s());
    if (user && *user) account = **user;
  }

  auto dev = device_for(uuid);
  if (!dev) {
    slog("ws.reg_failed", std::pair{"addr", peer->address()}, std::pair{"why", dev.error().text});
    peer->role = Peer::Role::none;
    send_json(*peer, err_message(reason::kServerError));
    peer->close("store failure");
    co_return;
  }
  DeviceRecord rec = std::move(*dev);
  rec.name = utf8_truncate(json_str(msg, "name"), kMaxName);
  rec.plat = utf8_truncate(json_str(msg, "plat"), kMaxPlat);
  rec.ver = utf8_truncate(json_str(msg, "ver"), kMaxVer);
  // A registration without a valid token takes the device out of its account: the device list
  // shows only devices whose user is logged in to that account.
  rec.account_id = account;
  rec.spwd_hash = spwd_hash;
  rec.last_seen = ctx_.clock->now_s();
  if (auto r = ctx_.store->update_device(rec); !r) {
    slog("ws.reg_failed", std::pair{"addr", peer->address()}, std::pair{"why", r.error().text});
  }

  if (auto old = live_host(rec.id); old && old != peer) {
    // The same device registered again (e.g. it restarted before its old socket timed out): the
    // newer socket wins; the older one and its session end.
    slog("ws.reg_replaced", std::pair{"id", rec.id}, std::pair{"old_addr", old->address()},
         std::pair{"addr", peer->address()});
    dissolve_pair(*old);
    old->role = Peer::Role::none;
    old->close("replaced by a newer registration");
  }
  peer->label = rec.id;
  peer->temp_pwd = crypto::random_code(kTempPwdLength);
  peer->device = rec;
  hosts_[rec.id] = peer;
  slog("ws.registered", std::pair{"id", rec.id}, std::pair{"addr", peer->address()},
       std::pair{"account", account ? std::to_string(*account) : std::string("-")});
  send_json(*peer, json{{"id", rec.id}, {"pwd", peer->temp_pwd}, {"t", "reg-ok"}}.dump());
}

asio::awaitable<void> Signaling::on_request(std::shared_ptr<Peer> peer, json msg) {
  auto refuse = [&](const char* why, std::string_view to) {
    slog("ws.refused", std::pair{"addr", peer->address()}, std::pair{"to", utf8_truncate(to, 16)},
         std::pair{"why", std::string(why)});
    send_json(*peer, err_message(why));
  };
  if (peer->role == Peer::Role::host || peer->partner.lock()) {
    refuse(reason::kBadRequest, "");
    co_return;
  }
  const std::string to = json_str(msg, "to");
  const std::string pwd = json_str(msg, "pwd");
  const std::string token = json_str(msg, "token");
  if (to.size() > 15 || pwd.size() > kMaxSecret || token.size() > kMaxSecret) {
    refuse(reason::kBadRequest, to);
    co_return;
  }
  const std::string& addr = peer->address();
  auto host = live_host(to);
  if (!host) {
    refuse(reason::kOffline, to);
    co_return;
  }
  if (!ctx_.device_limits.allowed(to, addr, ctx_.clock->now_ms())) {
    refuse(reason::kTooMany, to);
    co_return;
  }

  bool authorised = false;
  const DeviceRecord& dev = *host->device;
  if (!token.empty() && dev.account_id) {
    auto user = ctx_.store->user_of_token(crypto::digest(token), ctx_.clock->now_s());
    authorised = user && *user && **user == *dev.account_id;
  }
  if (!authorised && !pwd.empty()) authorised = crypto::equal_ct(pwd, host->temp_pwd);
  if (!authorised && !pwd.empty() && !dev.spwd_hash.empty()) {
    auto verify_job = [hash = dev.spwd_hash, pwd] { return crypto::verify_password(hash, pwd); };
    authorised = co_await on_pool(*ctx_.pool, std::move(verify_job));
    if (peer->closed) co_return;
    // The host may have left or been replaced while the hash was checked.
    if (live_host(to) != host) {
      refuse(reason::kOffline, to);
      co_return;
    }
  }

  if (!authorised) {
    ctx_.device_limits.failure(to, addr, ctx_.clock->now_ms());
    refuse(reason::kWrongPassword, to);
    co_return;
  }
  ctx_.device_limits.success(to);
  if (host->partner.lock()) {
    refuse(reason::kBusy, to);
    co_return;
  }
  peer->role = Peer::Role::controller;
  if (peer->label.empty()) peer->label = fmt::format("c{}", next_controller_++);
  peer->partner = host;
  host->partner = peer;
  slog("ws.paired", std::pair{"id", to}, std::pair{"controller", peer->label},
       std::pair{"addr", addr});
  send_json(*host, json{{"id", peer->label}, {"t", "paired"}}.dump());
  send_json(*peer, json{{"id", host->label}, {"t", "paired"}}.dump());
}

void Signaling::on_sdp(const std::shared_ptr<Peer>& peer, std::string text) {
  auto partner = peer->partner.lock();
  if (!partner || partner->closed) {
    slog("ws.sdp_unpaired", std::pair{"addr", peer->address()});
    return;
  }
  // Relayed unchanged: the receiving side reads the same frame the sender wrote.
  partner->send_text(std::make_shared<const std::string>(std::move(text)));
}

void Signaling::dissolve_pair(Peer& peer) {
  auto partner = peer.partner.lock();
  peer.partner.reset();
  if (!partner) return;
  partner->partner.reset();
  if (!partner->closed) send_json(*partner, R"({"t":"bye"})");
  slog("ws.bye", std::pair{"from", peer.label.empty() ? peer.address() : peer.label},
       std::pair{"to", partner->label});
}

void Signaling::on_closed(const std::shared_ptr<Peer>& peer) {
  if (peer->closed) return;
  peer->closed = true;
  dissolve_pair(*peer);
  if (peer->role == Peer::Role::host && peer->device) {
    auto it = hosts_.find(peer->device->id);
    if (it != hosts_.end() && it->second.lock() == peer) {
      hosts_.erase(it);
      if (auto r = ctx_.store->touch_device(peer->device->id, ctx_.clock->now_s()); !r) {
        slog("store.error", std::pair{"why", r.error().text});
      }
      slog("ws.unregistered", std::pair{"id", peer->device->id});
    }
  }
}

}  // namespace zarvo::server
