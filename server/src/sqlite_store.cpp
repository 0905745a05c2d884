// SQLite implementation of Store: one file, WAL journal, prepared statements with bound
// parameters only.
#include "store.h"

#include <sqlite3.h>

#include <fmt/format.h>

#include <memory>
#include <string_view>

namespace zarvo::server {
namespace {

struct DbClose {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct StmtFinalize {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using DbPtr = std::unique_ptr<sqlite3, DbClose>;
using StmtPtr = std::unique_ptr<sqlite3_stmt, StmtFinalize>;

constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS users (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL UNIQUE,
  pwd_hash TEXT NOT NULL,
  created INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS devices (
  id TEXT PRIMARY KEY,
  uuid TEXT NOT NULL UNIQUE,
  name TEXT NOT NULL DEFAULT '',
  plat TEXT NOT NULL DEFAULT '',
  ver TEXT NOT NULL DEFAULT '',
  account_id INTEGER REFERENCES users(id),
  spwd_hash TEXT NOT NULL DEFAULT '',
  last_seen INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS devices_account ON devices(account_id);
CREATE TABLE IF NOT EXISTS tokens (
  digest TEXT PRIMARY KEY,
  user_id INTEGER NOT NULL REFERENCES users(id),
  expires INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS invites (
  digest TEXT PRIMARY KEY,
  created INTEGER NOT NULL,
  used_by INTEGER REFERENCES users(id)
);
)sql";

class Stmt {
 public:
  Stmt(sqlite3* db, std::string_view sql) : db_(db) {
    sqlite3_stmt* s = nullptr;
    rc_ = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &s, nullptr);
    s_.reset(s);
  }
  bool prepared() const { return rc_ == SQLITE_OK; }
  Stmt& bind(int i, std::string_view v) {
    sqlite3_bind_text(s_.get(), i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Stmt& bind(int i, std::int64_t v) {
    sqlite3_bind_int64(s_.get(), i, v);
    return *this;
  }
  Stmt& bind(int i, std::optional<std::int64_t> v) {
    if (v)
      sqlite3_bind_int64(s_.get(), i, *v);
    else
      sqlite3_bind_null(s_.get(), i);
    return *this;
  }
  // SQLITE_ROW, SQLITE_DONE or an error code.
  int step() { return rc_ = sqlite3_step(s_.get()); }
  std::string text(int col) const {
    auto p = sqlite3_column_text(s_.get(), col);
    return p ? std::string(reinterpret_cast<const char*>(p),
                           static_cast<std::size_t>(sqlite3_column_bytes(s_.get(), col)))
             : std::string();
  }
  std::int64_t i64(int col) const { return sqlite3_column_int64(s_.get(), col); }
  bool is_null(int col) const { return sqlite3_column_type(s_.get(), col) == SQLITE_NULL; }
  Error error() const { return Error(fmt::format("数据库错误: {}", sqlite3_errmsg(db_))); }

 private:
  sqlite3* db_;
  StmtPtr s_;
  int rc_ = SQLITE_ERROR;
};

class SqliteStore final : public Store {
 public:
  explicit SqliteStore(DbPtr db) : db_(std::move(db)) {}

  Result<void> exec(const char* sql) {
    char* err = nullptr;
    if (sqlite3_exec(db_.get(), sql, nullptr, nullptr, &err) != SQLITE_OK) {
      std::string text = err ? err : sqlite3_errmsg(db_.get());
      sqlite3_free(err);
      return Error(fmt::format("数据库错误: {}", text));
    }
    return ok();
  }

  Result<void> add_column_if_missing(const char* table, const char* column, const char* decl) {
    Stmt s(db_.get(), fmt::format("SELECT 1 FROM pragma_table_info('{}') WHERE name=?1", table));
    if (!s.prepared()) return s.error();
    s.bind(1, std::string_view(column));
    int rc = s.step();
    if (rc == SQLITE_ROW) return ok();
    if (rc != SQLITE_DONE) return s.error();
    return exec(fmt::format("ALTER TABLE {} ADD COLUMN {} {}", table, column, decl).c_str());
  }

  Result<std::optional<DeviceRecord>> device_by_uuid(const std::string& uuid) override {
    return device_where("uuid", uuid);
  }
  Result<std::optional<DeviceRecord>> device_by_id(const std::string& id) override {
    return device_where("id", id);
  }

  Result<bool> insert_device(const DeviceRecord& d) override {
    Stmt s(db_.get(),
           "INSERT INTO devices(id, uuid, name, plat, ver, account_id, spwd_hash, last_seen, used) "
           "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9) ON CONFLICT(id) DO NOTHING");
    if (!s.prepared()) return s.error();
    s.bind(1, d.id).bind(2, d.uuid).bind(3, d.name).bind(4, d.plat).bind(5, d.ver);
    s.bind(6, d.account_id).bind(7, d.spwd_hash).bind(8, d.last_seen);
    s.bind(9, std::int64_t{d.used ? 1 : 0});
    if (s.step() != SQLITE_DONE) return s.error();
    return sqlite3_changes(db_.get()) == 1;
  }

  Result<void> update_device(const DeviceRecord& d) override {
    Stmt s(db_.get(),
           "UPDATE devices SET name=?2, plat=?3, ver=?4, account_id=?5, spwd_hash=?6, last_seen=?7 "
           "WHERE id=?1");
    if (!s.prepared()) return s.error();
    s.bind(1, d.id).bind(2, d.name).bind(3, d.plat).bind(4, d.ver).bind(5, d.account_id);
    s.bind(6, d.spwd_hash).bind(7, d.last_seen);
    if (s.step() != SQLITE_DONE) return s.error();
    return ok();
  }

  Result<void> touch_device(const std::string& id, std::int64_t last_seen) override {
    Stmt s(db_.get(), "UPDATE devices SET last_seen=?2 WHERE id=?1");
    if (!s.prepared()) return s.error();
    s.bind(1, id).bind(2, last_seen);
    if (s.step() != SQLITE_DONE) return s.error();
    return ok();
  }

  Result<void> mark_device_used(const std::string& id) override {
    Stmt s(db_.get(), "UPDATE devices SET used=1 WHERE id=?1");
    if (!s.prepared()) return s.error();
    s.bind(1, id);
    if (s.step() != SQLITE_DONE) return s.error();
    return ok();
  }

  Result<std::vector<std::string>> unused_devices(std::int64_t seen_before) override {
    Stmt s(db_.get(),
           "SELECT id FROM devices WHERE used=0 AND account_id IS NULL AND last_seen < ?1");
    if (!s.prepared()) return s.error();
    s.bind(1, seen_before);
    std::vector<std::string> out;
    int rc;
    while ((rc = s.step()) == SQLITE_ROW) out.push_back(s.text(0));
    if (rc != SQLITE_DONE) return s.error();
    return out;
  }

  Result<void> delete_device(const std::string& id) override {
    Stmt s(db_.get(), "DELETE FROM devices WHERE id=?1");
    if (!s.prepared()) return s.error();
    s.bind(1, id);
    if (s.step() != SQLITE_DONE) return s.error();
    return ok();
  }

  Result<std::vector<DeviceRecord>> devices_of_account(std::int64_t account_id) override {
    Stmt s(db_.get(), std::string(kDeviceCols) + " WHERE account_id=?1 ORDER BY id");
    if (!s.prepared()) return s.error();
    s.bind(1, account_id);
    std::vector<DeviceRecord> out;
    int rc;
    while ((rc = s.step()) == SQLITE_ROW) out.push_back(read_device(s));
    if (rc != SQLITE_DONE) return s.error();
    return out;
  }

  Result<void> add_invite(const std::string& invite_digest, std::int64_t now) override {
    Stmt s(db_.get(), "INSERT INTO invites(digest, created) VALUES(?1, ?2)");
    if (!s.prepared()) return s.error();
    s.bind(1, invite_digest).bind(2, now);
    if (s.step() != SQLITE_DONE) return s.error();
    return ok();
  }

  Result<bool> invite_usable(const std::string& invite_digest) override {
    Stmt s(db_.get(), "SELECT 1 FROM invites WHERE digest=?1 AND used_by IS NULL");
    if (!s.prepared()) return s.error();
    s.bind(1, invite_digest);
    int rc = s.step();
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return s.error();
  }

  Result<CreateUser> create_user(const std::string& name, const std::string& pwd_hash,
                                 const std::string& invite_digest, std::int64_t now) override {
    if (auto r = exec("BEGIN IMMEDIATE"); !r) return r.error();
    auto result = create_user_in_tx(name, pwd_hash, invite_digest, now);
    if (result.ok() && *result == CreateUser::ok) {
      if (auto r = exec("COMMIT"); !r) {
        (void)exec("ROLLBACK");
        return r.error();
      }
    } else {
      (void)exec("ROLLBACK");
    }
    return result;
  }

  Result<std::optional<UserRecord>> user_by_name(const std::string& name) override {
    Stmt s(db_.get(), "SELECT id, name, pwd_hash FROM users WHERE name=?1");
    if (!s.prepared()) return s.error();
    s.bind(1, name);
    return read_user(s);
  }

  Result<std::optional<UserRecord>> user_by_id(std::int64_t id) override {
    Stmt s(db_.get(), "SELECT id, name, pwd_hash FROM users WHERE id=?1");
    if (!s.prepared()) return s.error();
    s.bind(1, id);
    return read_user(s);
  }

  Result<void> add_token(const std::string& token_digest, std::int64_t user_id,
                         std::int64_t expires) override {
    Stmt s(db_.get(), "INSERT INTO tokens(digest, user_id, expires) VALUES(?1, ?2, ?3)");
    if (!s.prepared()) return s.error();
    s.bind(1, token_digest).bind(2, user_id).bind(3, expires);
    if (s.step() != SQLITE_DONE) return s.error();
    return ok();
  }

  Result<std::optional<std::int64_t>> user_of_token(const std::string& token_digest,
                                                    std::int64_t now) override {
    Stmt s(db_.get(), "SELECT user_id FROM tokens WHERE digest=?1 AND expires > ?2");
    if (!s.prepared()) return s.error();
    s.bind(1, token_digest).bind(2, now);
    int rc = s.step();
    if (rc == SQLITE_ROW) return std::optional<std::int64_t>(s.i64(0));
    if (rc == SQLITE_DONE) return std::optional<std::int64_t>();
    return s.error();
  }

  Result<void> purge_expired_tokens(std::int64_t now) override {
    Stmt s(db_.get(), "DELETE FROM tokens WHERE expires <= ?1");
    if (!s.prepared()) return s.error();
    s.bind(1, now);
    if (s.step() != SQLITE_DONE) return s.error();
    return ok();
  }

 private:
  static constexpr const char* kDeviceCols =
      "SELECT id, uuid, name, plat, ver, account_id, spwd_hash, last_seen, used FROM devices";

  static DeviceRecord read_device(const Stmt& s) {
    DeviceRecord d;
    d.id = s.text(0);
    d.uuid = s.text(1);
    d.name = s.text(2);
    d.plat = s.text(3);
    d.ver = s.text(4);
    if (!s.is_null(5)) d.account_id = s.i64(5);
    d.spwd_hash = s.text(6);
    d.last_seen = s.i64(7);
    d.used = s.i64(8) != 0;
    return d;
  }

  Result<std::optional<DeviceRecord>> device_where(const char* col, const std::string& v) {
    Stmt s(db_.get(), fmt::format("{} WHERE {}=?1", kDeviceCols, col));
    if (!s.prepared()) return s.error();
    s.bind(1, v);
    int rc = s.step();
    if (rc == SQLITE_ROW) return std::optional<DeviceRecord>(read_device(s));
    if (rc == SQLITE_DONE) return std::optional<DeviceRecord>();
    return s.error();
  }

  static Result<std::optional<UserRecord>> read_user(Stmt& s) {
    int rc = s.step();
    if (rc == SQLITE_ROW)
      return std::optional<UserRecord>(UserRecord{s.i64(0), s.text(1), s.text(2)});
    if (rc == SQLITE_DONE) return std::optional<UserRecord>();
    return s.error();
  }

  Result<CreateUser> create_user_in_tx(const std::string& name, const std::string& pwd_hash,
                                       const std::string& invite_digest, std::int64_t now) {
    auto usable = invite_usable(invite_digest);
    if (!usable) return usable.error();
    if (!*usable) return CreateUser::bad_invite;
    auto existing = user_by_name(name);
    if (!existing) return existing.error();
    if (*existing) return CreateUser::name_taken;
    Stmt ins(db_.get(), "INSERT INTO users(name, pwd_hash, created) VALUES(?1, ?2, ?3)");
    if (!ins.prepared()) return ins.error();
    ins.bind(1, name).bind(2, pwd_hash).bind(3, now);
    if (ins.step() != SQLITE_DONE) return ins.error();
    std::int64_t uid = sqlite3_last_insert_rowid(db_.get());
    Stmt use(db_.get(), "UPDATE invites SET used_by=?2 WHERE digest=?1 AND used_by IS NULL");
    if (!use.prepared()) return use.error();
    use.bind(1, invite_digest).bind(2, uid);
    if (use.step() != SQLITE_DONE) return use.error();
    if (sqlite3_changes(db_.get()) != 1) return CreateUser::bad_invite;
    return CreateUser::ok;
  }

  DbPtr db_;
};

}  // namespace

Result<std::unique_ptr<Store>> open_sqlite_store(const std::string& path) {
  sqlite3* raw = nullptr;
  int rc =
      sqlite3_open_v2(path.c_str(), &raw,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  DbPtr db(raw);
  if (rc != SQLITE_OK) {
    return Error(
        fmt::format("无法打开数据库 {}: {}", path, raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc)));
  }
  sqlite3_busy_timeout(db.get(), 2000);
  auto store = std::make_unique<SqliteStore>(std::move(db));
  for (const char* sql : {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=NORMAL",
                          "PRAGMA foreign_keys=ON", kSchema}) {
    if (auto r = store->exec(sql); !r) return r.error();
  }
  // Databases made before devices had a "used" mark: their devices are all kept.
  if (auto r = store->add_column_if_missing("devices", "used", "INTEGER NOT NULL DEFAULT 1"); !r) {
    return r.error();
  }
  return std::unique_ptr<Store>(std::move(store));
}

}  // namespace zarvo::server
