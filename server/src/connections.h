// Accounting of open connections: all of them against a total, and per source address those that
// have not authenticated yet (HTTP requests, WebSockets before their host registration or
// pairing). A Slot is taken at accept time and follows the connection; a full table refuses the
// new connection, which is then closed at once.
//
// Used on the network thread only.
#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>
#include <utility>

namespace zarvo::server {

class Connections {
 public:
  class Slot {
   public:
    Slot() = default;
    Slot(Slot&& o) noexcept
        : owner_(std::exchange(o.owner_, nullptr)),
          addr_(std::move(o.addr_)),
          pending_(o.pending_) {}
    Slot& operator=(Slot&& o) noexcept {
      if (this != &o) {
        release();
        owner_ = std::exchange(o.owner_, nullptr);
        addr_ = std::move(o.addr_);
        pending_ = o.pending_;
      }
      return *this;
    }
    ~Slot() { release(); }
    explicit operator bool() const { return owner_ != nullptr; }
    // The connection has authenticated: it no longer counts against its address.
    void authenticated() {
      if (owner_ && pending_) owner_->leave_pending(addr_);
      pending_ = false;
    }

   private:
    friend class Connections;
    Slot(Connections* owner, std::string addr) : owner_(owner), addr_(std::move(addr)) {}
    void release() {
      if (!owner_) return;
      authenticated();
      --owner_->total_;
      owner_ = nullptr;
    }
    Connections* owner_ = nullptr;
    std::string addr_;
    bool pending_ = true;
  };

  Connections(std::size_t max_total, std::size_t max_pending_per_address)
      : max_total_(max_total), max_pending_(max_pending_per_address) {}
  Connections(const Connections&) = delete;
  Connections& operator=(const Connections&) = delete;

  // A slot for a new connection from addr, or an empty one when there is no room.
  Slot admit(const std::string& addr) {
    auto& n = pending_[addr];
    if (total_ >= max_total_ || n >= max_pending_) {
      if (n == 0) pending_.erase(addr);
      ++refused_;
      return {};
    }
    ++n;
    ++total_;
    return Slot(this, addr);
  }

  std::size_t total() const { return total_; }
  std::size_t pending(const std::string& addr) const {
    auto it = pending_.find(addr);
    return it == pending_.end() ? 0 : it->second;
  }
  std::size_t refused() const { return refused_; }

 private:
  void leave_pending(const std::string& addr) {
    auto it = pending_.find(addr);
    if (it != pending_.end() && --it->second == 0) pending_.erase(it);
  }
  std::size_t max_total_;
  std::size_t max_pending_;
  std::size_t total_ = 0;
  std::size_t refused_ = 0;
  std::unordered_map<std::string, std::size_t> pending_;
};

}  // namespace zarvo::server
