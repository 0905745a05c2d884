#include "prefs/settings_guard.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QStringList>
#include <cstdio>
#include <mutex>

namespace AppPrefs {
namespace {

// One logical line of Qt's INI reading: quotes and backslashes carry a value over line ends, a
// ';' at the start makes a comment, outside quotes it ends the line.
struct IniLine {
  qsizetype start = 0;
  qsizetype len = 0;
  qsizetype equals = -1;
};

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

bool readIniLine(QByteArrayView data, qsizetype& pos, IniLine& line) {
  const qsizetype n = data.size();
  bool inQuotes = false;
  line.equals = -1;
  qsizetype start = pos;
  while (start < n && isSpace(data[start])) ++start;
  qsizetype i = start;
  while (i < n) {
    const char ch = data[i++];
    if (ch == '=') {
      if (!inQuotes && line.equals == -1) line.equals = i - 1;
    } else if (ch == '\n' || ch == '\r') {
      if (i == start + 1) {
        ++start;
      } else if (!inQuotes) {
        --i;
        break;
      }
    } else if (ch == '\\') {
      if (i < n) {
        const char next = data[i++];
        if (i < n) {
          const char after = data[i];
          if ((next == '\n' && after == '\r') || (next == '\r' && after == '\n')) ++i;
        }
      }
    } else if (ch == '"') {
      inQuotes = !inQuotes;
    } else if (ch == ';') {
      if (i == start + 1) {
        while (i < n && data[i] != '\n' && data[i] != '\r') ++i;
        while (i < n && isSpace(data[i])) ++i;
        start = i;
      } else if (!inQuotes) {
        --i;
        break;
      }
    }
  }
  line.start = start;
  line.len = i - start;
  pos = i;
  return line.len > 0;
}

void chopTrailingSpaces(QString& s, qsizetype limit) {
  qsizetype n = s.size();
  while (n > limit && (s[n - 1] == u' ' || s[n - 1] == u'\t')) --n;
  s.truncate(n);
}

// The strings Qt makes of one raw value: escapes resolved, quotes removed, split at commas
// outside quotes.
QStringList unescapedValues(QByteArrayView str) {
  static constexpr char kEscapes[][2] = {{'a', '\a'}, {'b', '\b'}, {'f', '\f'}, {'n', '\n'},
                                         {'r', '\r'}, {'t', '\t'}, {'v', '\v'}, {'"', '"'},
                                         {'?', '?'}, {'\'', '\''}, {'\\', '\\'}};
  QStringList list;
  QString cur;
  // One decoder for the whole value, as Qt keeps one: a character split by an escape still joins.
  QStringDecoder fromUtf8(QStringDecoder::Utf8);
  bool isList = false, inQuotes = false, quoted = false;
  qsizetype i = 0;
  const qsizetype n = str.size();
  auto skipSpaces = [&] {
    while (i < n && (str[i] == ' ' || str[i] == '\t')) ++i;
  };
  skipSpaces();
  qsizetype chopLimit = 0;
  while (i < n) {
    const char c = str[i];
    if (c == '\\') {
      ++i;
      if (i >= n) break;
      const char e = str[i++];
      bool done = false;
      for (const auto& esc : kEscapes) {
        if (e == esc[0]) {
          cur += QChar(uchar(esc[1]));
          done = true;
          break;
        }
      }
      if (done) {
        chopLimit = cur.size();
        continue;
      }
      if (e == 'x' || (e >= '0' && e <= '7')) {
        const bool hex = e == 'x';
        char16_t value = hex ? 0 : char16_t(e - '0');
        bool any = !hex;  // "\x" without a hex digit stands for nothing
        while (i < n) {
          char d = str[i];
          int digit = -1;
          if (hex) {
            if (d >= '0' && d <= '9') digit = d - '0';
            else if (d >= 'a' && d <= 'f') digit = d - 'a' + 10;
            else if (d >= 'A' && d <= 'F') digit = d - 'A' + 10;
          } else if (d >= '0' && d <= '7') {
            digit = d - '0';
          }
          if (digit < 0) break;
          value = char16_t((value << (hex ? 4 : 3)) + digit);
          any = true;
          ++i;
        }
        if (any) cur += QChar(value);
      } else if (e == '\n' || e == '\r') {
        if (i < n && (str[i] == '\n' || str[i] == '\r') && str[i] != e) ++i;
      }
      chopLimit = cur.size();
    } else if (c == '"') {
      ++i;
      quoted = true;
      inQuotes = !inQuotes;
      if (!inQuotes) skipSpaces();
    } else if (c == ',' && !inQuotes) {
      if (!quoted) chopTrailingSpaces(cur, chopLimit);
      isList = true;
      list.append(cur);
      cur.clear();
      quoted = false;
      ++i;
      skipSpaces();
      chopLimit = 0;
    } else {
      qsizetype j = i + 1;
      while (j < n && str[j] != '\\' && str[j] != '"' && str[j] != ',') ++j;
      cur += fromUtf8.decode(str.sliced(i, j - i));
      i = j;
    }
  }
  if (!quoted) chopTrailingSpaces(cur, chopLimit);
  if (isList || list.isEmpty()) list.append(cur);
  return list;
}

// A QDataStream (version Qt 4.0, as QSettings writes it: a variant is its type id, without the
// null flag of later versions) holding a number or a string, or a list or map of such values
// (the shell's devices are maps from strings to strings), nested at most three deep, every count
// and length within the bytes that follow it. Bytes after it are ignored, as Qt ignores them.
class Walker {
 public:
  explicit Walker(QByteArrayView b) : b_(b) {}
  bool variant(int depth = 0) {
    quint32 type = 0, n = 0;
    if (depth > 3 || !u32(type)) return false;
    switch (type) {
      case kString:
        return string();
      case kList:  // every element: a type id and at least one byte
        if (!u32(n) || n > remaining() / 5) return false;
        for (quint32 k = 0; k < n; ++k) {
          if (!variant(depth + 1)) return false;
        }
        return true;
      case kMap:  // every entry: a key and a value
        if (!u32(n) || n > remaining() / 9) return false;
        for (quint32 k = 0; k < n; ++k) {
          if (!string() || !variant(depth + 1)) return false;
        }
        return true;
      case kBool:
        return skip(1);
      case kInt:
      case kUInt:
        return skip(4);
      case kLongLong:
      case kULongLong:
      case kDouble:
        return skip(8);
      default:
        return false;
    }
  }

 private:
  static constexpr quint32 kBool = 1, kInt = 2, kUInt = 3, kLongLong = 4, kULongLong = 5,
                            kDouble = 6, kMap = 8, kList = 9, kString = 10;
  qsizetype remaining() const { return b_.size() - pos_; }
  bool skip(qsizetype n) {
    if (remaining() < n) return false;
    pos_ += n;
    return true;
  }
  bool u32(quint32& v) {
    if (remaining() < 4) return false;
    v = 0;
    for (int k = 0; k < 4; ++k) v = (v << 8) | uchar(b_[pos_++]);
    return true;
  }
  bool string() {
    quint32 bytes = 0;
    if (!u32(bytes)) return false;
    if (bytes == 0xffffffffu) return true;  // a null string
    if (bytes % 2 != 0 || bytes > quint32(remaining())) return false;
    pos_ += bytes;
    return true;
  }
  QByteArrayView b_;
  qsizetype pos_ = 0;
};

// Qt deserializes a value that starts with one of these prefixes and ends with ')'. The end is
// not looked at here: a value that differs from Qt's reading only in trailing spaces is checked
// all the same.
bool valueIsSafe(const QString& s) {
  if (s.startsWith(QLatin1String("@DateTime("))) return false;  // never written by the shell
  if (!s.startsWith(QLatin1String("@Variant("))) return true;
  const QByteArray bytes = s.mid(9).toLatin1();
  return Walker(bytes).variant();
}

}  // namespace

bool settingsFileIsSafe(QByteArrayView file) {
  qsizetype pos = 0;
  IniLine line;
  while (pos < file.size()) {
    if (!readIniLine(file, pos, line)) continue;
    if (line.equals < 0) continue;
    const QByteArrayView value =
        file.sliced(line.equals + 1, line.start + line.len - line.equals - 1);
    for (const QString& s : unescapedValues(value)) {
      if (!valueIsSafe(s)) return false;
    }
  }
  return true;
}

void guardSettingsFile(const QString& path) {
  static std::mutex mutex;
  static qint64 checkedSize = -1;
  static QDateTime checkedTime;
  std::lock_guard lock(mutex);
  const QFileInfo info(path);
  if (!info.exists()) return;
  if (info.size() == checkedSize && info.lastModified() == checkedTime) return;
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return;  // Qt cannot read it either
  const QByteArray data = f.readAll();
  f.close();
  if (!settingsFileIsSafe(data)) {
    const QString aside = path + QStringLiteral(".bad");
    QFile::remove(aside);
    if (QFile::rename(path, aside)) {
      std::fprintf(stdout, "[support] 设置文件已损坏，已移至 %s，使用默认设置\n",
                   aside.toLocal8Bit().constData());
    } else {
      // Cannot be moved (read-only folder): empty it rather than let Qt read it.
      QFile::copy(path, aside);
      QFile out(path);
      if (out.open(QIODevice::WriteOnly | QIODevice::Truncate)) out.close();
      std::fprintf(stdout, "[support] 设置文件已损坏，已清空，原文件在 %s\n",
                   aside.toLocal8Bit().constData());
    }
    std::fflush(stdout);
  }
  const QFileInfo now(path);
  checkedSize = now.exists() ? now.size() : -1;
  checkedTime = now.exists() ? now.lastModified() : QDateTime();
}

}  // namespace AppPrefs
