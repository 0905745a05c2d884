// Where the two secrets of the preferences live: the system credential store (Secret Service on
// Linux through qtkeychain). An interface so that tests can put an in-memory store in its place.
#pragma once

#include <QString>
#include <memory>

class SecretStore {
 public:
  // TimedOut: the store did not answer in time; it may answer later, so this says nothing about
  // the value (in particular not that there is none).
  enum class Status { Found, NotFound, Unavailable, TimedOut };
  struct ReadResult {
    Status status = Status::Unavailable;
    QString value;
  };

  virtual ~SecretStore() = default;
  // Both block the calling thread until the store answers (bounded by the implementation).
  virtual ReadResult read(const QString& key) = 0;
  // false when the store could not keep the value (no store running, access refused, ...).
  virtual bool write(const QString& key, const QString& value) = 0;
};

// The system credential store under the service name "zar_vo". Never falls back to a plaintext
// file: without a running store every call reports Unavailable / false.
std::unique_ptr<SecretStore> makeKeychainSecretStore();
