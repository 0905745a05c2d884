// The preferences reader: the input is the per-user settings file as it lies on disk (INI, with
// Qt's serialized values for "saved_devices"), read through the shell's own readers: the check
// of serialized values first, then Qt's reading of what passed it.
// ZARVO_FUZZ_MAKE_SEED=<file> writes a settings file as the shell stores it there and exits.
#include <QByteArray>
#include <QFile>
#include <QGuiApplication>
#include <QSettings>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "prefs/app_prefs.h"

namespace {

std::filesystem::path g_root;
std::filesystem::path g_file;

void cleanup() {
  std::error_code ec;
  std::filesystem::remove_all(g_root, ec);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The shell reads its settings with its QApplication alive, and a stored value may be of any
  // type Qt can read back, pictures included (which need the GUI application).
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  static int argc = 1;
  static char name[] = "fuzz_saved_devices";
  static char* argv[] = {name, nullptr};
  static QGuiApplication app(argc, argv);
  g_root = std::filesystem::temp_directory_path() / ("zarvo-fuzz-prefs-" + std::to_string(::getpid()));
  std::filesystem::create_directories(g_root / "zar_vo");
  ::setenv("XDG_CONFIG_HOME", g_root.c_str(), 1);
  g_file = g_root / "zar_vo" / "zar_vo.conf";
  std::atexit(cleanup);
  if (const char* seed = std::getenv("ZARVO_FUZZ_MAKE_SEED")) {
    AppPrefs::setSavedDevices({{QStringLiteral("123456789"), QStringLiteral("办公室")},
                               {QStringLiteral("987654321"), QStringLiteral("home")}});
    AppPrefs::setQualityWidth(1280);
    AppPrefs::setServerUrl(QStringLiteral("ws://127.0.0.1:9000"));
    AppPrefs::setAccountName(QStringLiteral("alice"));
    QSettings(QStringLiteral("zar_vo"), QStringLiteral("zar_vo")).sync();
    std::filesystem::copy_file(g_file, seed, std::filesystem::copy_options::overwrite_existing);
    std::exit(0);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  {
    std::ofstream f(g_file, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  // Qt re-reads a settings file when its size or time stamp changed: give every input a time
  // stamp of its own, so no input is judged by the previous one's contents.
  static std::int64_t tick = 1'000'000'000;
  const timespec times[2] = {{tick, 0}, {tick, 0}};
  ++tick;
  ::utimensat(AT_FDCWD, g_file.c_str(), times, 0);
  (void)AppPrefs::savedDevices();
  (void)AppPrefs::qualityWidth();
  (void)AppPrefs::serverUrl();
  (void)AppPrefs::accountName();
  return 0;
}
