#include "share/share_runs.h"

#include <sodium.h>

namespace zarvo::share {

bool ShareRun::running() const {
  return ended.valid() && ended.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
}

void ShareRun::request_stop() const { stop.send(true); }

std::string random_direct_password() {
  // Unambiguous characters only: no 0/O, 1/l/I.
  static constexpr char kAlphabet[] = "23456789abcdefghijkmnpqrstuvwxyz";
  if (sodium_init() < 0) return "zarvo";
  std::string out;
  for (int i = 0; i < 8; ++i) out.push_back(kAlphabet[randombytes_uniform(sizeof kAlphabet - 1)]);
  return out;
}

}  // namespace zarvo::share
