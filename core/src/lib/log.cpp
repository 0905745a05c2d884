#include "lib/log.h"

#include <cstdio>
#include <mutex>

namespace zarvo {
namespace {
std::mutex& g_out_mutex = *new std::mutex;  // never destroyed: used until exit

void write_whole(std::FILE* f, std::string_view text) {
  std::lock_guard lock(g_out_mutex);
  std::fwrite(text.data(), 1, text.size(), f);
  std::fflush(f);
}
}  // namespace

void log_out(std::string_view text) { write_whole(stdout, text); }
void log_err(std::string_view text) { write_whole(stderr, text); }

}  // namespace zarvo
