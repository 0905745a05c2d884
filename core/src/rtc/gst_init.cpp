#include <mutex>

#include "rtc/gst_ptr.h"

namespace zarvo::rtc {

void ensure_gst() {
  static std::once_flag once;
  std::call_once(once, [] { gst_init(nullptr, nullptr); });
}

}  // namespace zarvo::rtc
