#include "signaling.h"

#include "crypto.h"
#include "hash_queue.h"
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
  d.used = false;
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

// GCC 12 inlines Asio's coroutine-frame allocation (aligned_alloc) and release (free) into this
// function and takes them for a mismatched new/delete pair; they match.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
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
    send_json(*peer, protocol::refused_text(reason::kNoUuid));
    peer->close("register without uuid");
    co_return;
  }
  if (spwd.size() > kMaxSecret || token.size() > kMaxSecret) {
    slog("ws.reg_refused", std::pair{"addr", peer->address()},
         std::pair{"why", "oversized secret"});
    send_json(*peer, protocol::refused_text(reason::kBadRequest));
    peer->close("oversized register");
    co_return;
  }
  // Every unknown uuid makes a device record: new ones come at a bounded rate per address.
  auto known = ctx_.store->device_by_uuid(uuid);
  if (known && !*known && !ctx_.new_devices.try_add(peer->address(), ctx_.clock->now_ms())) {
    slog("ws.reg_refused", std::pair{"addr", peer->address()}, std::pair{"why", "new devices"});
    send_json(*peer, protocol::refused_text(reason::kTooMany));
    peer->close("too many new devices");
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
    auto hashing =
        ctx_.hashes->run(peer->address(), std::move(hash_job), [peer] { return !peer->closed; });
    auto hashed = co_await std::move(hashing);
    if (peer->closed) co_return;
    if (!hashed) {
      slog("ws.reg_refused", std::pair{"addr", peer->address()},
           std::pair{"why", "hash queue full"});
      peer->role = Peer::Role::none;
      send_json(*peer, protocol::refused_text(reason::kServerBusy));
      peer->close("server busy");
      co_return;
    }
    spwd_hash = std::move(*hashed);
    if (spwd_hash.empty()) {
      slog("ws.reg_failed", std::pair{"addr", peer->address()}, std::pair{"why", "hash failed"});
    }
  }

  std::optional<std::int64_t> account;
  if (!token.empty()) {
    auto user = ctx_.store->user_of_token(crypto::digest(token), ctx_.clock->now_s());
    if (user && *user) account = **user;
  }

  auto dev = device_for(uuid);
  if (!dev) {
    slog("ws.reg_failed", std::pair{"addr", peer->address()}, std::pair{"why", dev.error().text});
    peer->role = Peer::Role::none;
    send_json(*peer, protocol::refused_text(reason::kServerError));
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

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

asio::awaitable<void> Signaling::on_request(std::shared_ptr<Peer> peer, json msg) {
  const std::string& addr = peer->address();
  const std::string to = utf8_truncate(json_str(msg, "to"), 16);
  auto refuse = [&](const char* why) {
    slog("ws.refused", std::pair{"addr", addr}, std::pair{"to", to},
         std::pair{"why", std::string(why)});
    send_json(*peer, protocol::refused_text(why));
  };
  // A request for an ID that is not online (or a malformed one) costs the address and the socket a
  // part of their budget: IDs cannot be tried out quickly, from one socket or many. (Wrong
  // passwords have limits of their own.)
  auto fail = [&](const char* why) {
    (void)ctx_.failed_requests.try_add(addr, ctx_.clock->now_ms());
    refuse(why);
    if (++peer->failed_requests >= ctx_.cfg.failed_requests_per_socket) {
      slog("ws.closed", std::pair{"addr", addr}, std::pair{"why", "too many failed requests"});
      peer->close("too many failed requests");
    }
  };
  if (!ctx_.failed_requests.fits(addr, ctx_.clock->now_ms())) {
    refuse(reason::kTooMany);
    peer->close("too many failed requests");
    co_return;
  }
  if (peer->role == Peer::Role::host || peer->partner.lock()) {
    fail(reason::kBadRequest);
    co_return;
  }
  const std::string pwd = json_str(msg, "pwd");
  const std::string token = json_str(msg, "token");
  if (json_str(msg, "to").size() > 15 || pwd.size() > kMaxSecret || token.size() > kMaxSecret) {
    fail(reason::kBadRequest);
    co_return;
  }
  auto host = live_host(to);
  if (!host) {
    fail(reason::kOffline);
    co_return;
  }

  const DeviceRecord& dev = *host->device;
  // A token of the device's account is checked first and needs no password: it cannot be guessed,
  // and the owner gets in even while others' guesses keep the device locked.
  if (!token.empty() && dev.account_id) {
    auto user = ctx_.store->user_of_token(crypto::digest(token), ctx_.clock->now_s());
    if (user && *user && **user == *dev.account_id) {
      pair(peer, host);
      co_return;
    }
  }
  if (pwd.empty()) {
    refuse(reason::kWrongPassword);
    co_return;
  }
  // The guess is reserved before it is verified, so guesses sent at once are limited like guesses
  // sent one after the other.
  if (!ctx_.device_limits.try_attempt(to, addr, ctx_.clock->now_ms())) {
    refuse(reason::kTooMany);
    co_return;
  }
  bool authorised = crypto::equal_ct(pwd, host->temp_pwd);
  if (!authorised && !dev.spwd_hash.empty()) {
    auto verify_job = [hash = dev.spwd_hash, pwd] { return crypto::verify_password(hash, pwd); };
    auto verifying =
        ctx_.hashes->run(addr, std::move(verify_job), [peer] { return !peer->closed; });
    auto verified = co_await std::move(verifying);
    if (peer->closed) co_return;
    if (!verified) {
      ctx_.device_limits.withdraw(to, addr);  // not verified: not a guess
      refuse(reason::kServerBusy);
      co_return;
    }
    authorised = *verified;
    // The host may have left or been replaced while the hash was checked.
    if (live_host(to) != host) {
      refuse(reason::kOffline);
      co_return;
    }
  }
  if (!authorised) {
    refuse(reason::kWrongPassword);
    co_return;
  }
  ctx_.device_limits.succeeded(to, addr);
  pair(peer, host);
}

void Signaling::pair(const std::shared_ptr<Peer>& peer, const std::shared_ptr<Peer>& host) {
  if (host->partner.lock()) {
    slog("ws.refused", std::pair{"addr", peer->address()}, std::pair{"to", host->label},
         std::pair{"why", std::string(reason::kBusy)});
    send_json(*peer, protocol::refused_text(reason::kBusy));
    return;
  }
  peer->role = Peer::Role::controller;
  if (peer->label.empty()) peer->label = fmt::format("c{}", next_controller_++);
  peer->partner = host;
  host->partner = peer;
  // A device that has been reached is kept (records of devices nobody ever used are purged).
  if (host->device && !host->device->used) {
    if (auto r = ctx_.store->mark_device_used(host->device->id); !r) {
      slog("store.error", std::pair{"why", r.error().text});
    } else {
      host->device->used = true;
    }
  }
  slog("ws.paired", std::pair{"id", host->label}, std::pair{"controller", peer->label},
       std::pair{"addr", peer->address()});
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
