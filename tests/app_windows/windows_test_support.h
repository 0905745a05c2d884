// Pieces shared by the window tests.
#pragma once

#include <QMap>
#include <QSettings>
#include <QString>
#include <mutex>

#include "prefs/app_prefs.h"
#include "prefs/secret_store.h"

namespace wintest {

// The credential store of the tests: a map in memory.
class MemoryStore : public SecretStore {
 public:
  ReadResult read(const QString& key) override {
    std::lock_guard l(m_);
    if (!values_.contains(key)) return {Status::NotFound, {}};
    return {Status::Found, values_.value(key)};
  }
  bool write(const QString& key, const QString& value) override {
    std::lock_guard l(m_);
    values_[key] = value;
    return true;
  }

 private:
  std::mutex m_;
  QMap<QString, QString> values_;
};

// Empties the preferences (plain store and secrets) between tests.
inline void resetPrefs() {
  QSettings(QStringLiteral("zar_vo"), QStringLiteral("zar_vo")).clear();
  AppPrefs::setSecretStore(std::make_unique<MemoryStore>());
}

}  // namespace wintest
