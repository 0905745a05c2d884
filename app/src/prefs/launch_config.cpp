/*
 * Reads the argument list in one left-to-right pass, flags taking one word and options two, so a
 * repeated option keeps its last value. Bad input never stops the start: it leaves a default or an
 * empty field.
 */
#include "prefs/launch_config.h"

#include <QCoreApplication>
#include <algorithm>

namespace {

constexpr quint16 kDefaultPort = 8900;

quint16 parsePort(QString text) {
  // One leading plus is accepted: "+9000" gives 9000, "++9000" the default.
  if (text.startsWith(QLatin1Char('+'))) text.remove(0, 1);
  // Digits only: toUInt alone would accept surrounding spaces and a second sign.
  if (text.isEmpty() || !std::all_of(text.cbegin(), text.cend(), [](QChar c) {
        return c >= QLatin1Char('0') && c <= QLatin1Char('9');
      })) {
    return kDefaultPort;
  }
  bool ok = false;
  uint n = text.toUInt(&ok, 10);
  // A number too big for uint clears ok and 65536 fails the range test, so both give 8900; 0
  // passes unchanged.
  return ok && n <= 65535 ? quint16(n) : kDefaultPort;
}

}  // namespace

LaunchConfig LaunchConfig::parse(const QStringList& args) {
  LaunchConfig c;
  const qsizetype n = args.size();
  for (qsizetype i = 0; i < n;) {
    const QString& a = args[i];
    if (a == QLatin1String("--share")) {
      c.autoShare = true;
      i += 1;
      continue;
    }
    if (a == QLatin1String("--update")) {
      c.updateNow = true;
      i += 1;
      continue;
    }
    if (a == QLatin1String("--port")) {
      if (i + 1 >= n) {
        c.port = kDefaultPort;
        break;
      }
      c.port = parsePort(args[i + 1]);
      i += 2;
      continue;
    }
    std::optional<QString>* field = nullptr;
    if (a == QLatin1String("--connect"))
      field = &c.autoConnectHost;
    else if (a == QLatin1String("--connect-id"))
      field = &c.autoConnectId;
    else if (a == QLatin1String("--pwd"))
      field = &c.autoConnectPwd;
    else if (a == QLatin1String("--token"))
      field = &c.token;
    else if (a == QLatin1String("--sendfile"))
      field = &c.sendFile;
    else if (a == QLatin1String("--server"))
      field = &c.server;
    if (!field) {
      i += 1;
      continue;
    }
    if (i + 1 >= n) {
      // A last option without its value also drops an earlier one: "--pwd a --pwd" leaves none.
      field->reset();
      break;
    }
    *field = args[i + 1];
    // The value was taken unexamined: "--connect --share" stores "--share" as host and leaves
    // autoShare false.
    i += 2;
  }
  return c;
}

const LaunchConfig& LaunchConfig::shared() {
  static const LaunchConfig c = parse(QCoreApplication::arguments());
  return c;
}
