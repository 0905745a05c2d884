// The command line of the shell: the input is the argument list, arguments separated by NUL
// bytes (the program path first, as in QCoreApplication::arguments()).
#include <QString>
#include <QStringList>
#include <cstdint>
#include <cstdlib>

#include "prefs/launch_config.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const QString all = QString::fromUtf8(reinterpret_cast<const char*>(data),
                                        static_cast<qsizetype>(size));
  QStringList args = all.split(QChar(u'\0'));
  if (args.size() > 64) args.resize(64);
  const LaunchConfig c = LaunchConfig::parse(args);
  // Only "--port" sets the port; without it the default stays.
  if (!args.contains(QStringLiteral("--port")) && c.port != 8900) std::abort();
  return 0;
}
