// Persistent records of the server behind a small interface: devices, accounts, tokens and
// invitation codes. The SQLite implementation is the default; a networked database can take its
// place without touching the protocol code. Called from the network thread only (one caller at a
// time); each call is short.
#pragma once

#include "lib/result.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zarvo::server {

struct DeviceRecord {
  std::string id;    // the stable device ID shown to users
  std::string uuid;  // the device's own stable identifier
  std::string name, plat, ver;
  std::optional<std::int64_t> account_id;
  std::string spwd_hash;       // argon2id hash of the security password, empty when none is set
  std::int64_t last_seen = 0;  // seconds since the epoch
  bool used = true;            // a controller has reached it (records never used are purged)
};

struct UserRecord {
  std::int64_t id = 0;
  std::string name;
  std::string pwd_hash;
};

enum class CreateUser { ok, bad_invite, name_taken };

class Store {
 public:
  virtual ~Store() = default;

  virtual Result<std::optional<DeviceRecord>> device_by_uuid(const std::string& uuid) = 0;
  virtual Result<std::optional<DeviceRecord>> device_by_id(const std::string& id) = 0;
  // Inserts a new device; false (not an error) when its ID is already taken.
  virtual Result<bool> insert_device(const DeviceRecord& d) = 0;
  // Updates every field of the device with d.id except uuid.
  virtual Result<void> update_device(const DeviceRecord& d) = 0;
  virtual Result<void> touch_device(const std::string& id, std::int64_t last_seen) = 0;
  virtual Result<void> mark_device_used(const std::string& id) = 0;
  // Devices never used, in no account, last seen before `seen_before`.
  virtual Result<std::vector<std::string>> unused_devices(std::int64_t seen_before) = 0;
  virtual Result<void> delete_device(const std::string& id) = 0;
  virtual Result<std::vector<DeviceRecord>> devices_of_account(std::int64_t account_id) = 0;

  // Invitation codes are stored as digests only.
  virtual Result<void> add_invite(const std::string& invite_digest, std::int64_t now) = 0;
  virtual Result<bool> invite_usable(const std::string& invite_digest) = 0;
  // Uses the invitation and creates the user in one transaction.
  virtual Result<CreateUser> create_user(const std::string& name, const std::string& pwd_hash,
                                         const std::string& invite_digest, std::int64_t now) = 0;
  virtual Result<std::optional<UserRecord>> user_by_name(const std::string& name) = 0;
  virtual Result<std::optional<UserRecord>> user_by_id(std::int64_t id) = 0;

  virtual Result<void> add_token(const std::string& token_digest, std::int64_t user_id,
                                 std::int64_t expires) = 0;
  // The user of a token that has not expired at `now`.
  virtual Result<std::optional<std::int64_t>> user_of_token(const std::string& token_digest,
                                                            std::int64_t now) = 0;
  virtual Result<void> purge_expired_tokens(std::int64_t now) = 0;
};

// Opens (creating when needed) the SQLite database at path in WAL mode. ":memory:" works too.
Result<std::unique_ptr<Store>> open_sqlite_store(const std::string& path);

}  // namespace zarvo::server
