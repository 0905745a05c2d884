/*
 * Measures and cuts strings at grapheme boundaries, so that a base letter and its combining
 * accent, or a surrogate pair, are never split, and also decodes UTF-8 strictly and trims blanks.
 */
#include "support/text_cut.h"

#include <QStringDecoder>
#include <QTextBoundaryFinder>

namespace TextCut {

qsizetype charCount(const QString& s) {
  QTextBoundaryFinder f(QTextBoundaryFinder::Grapheme, s);
  qsizetype count = 0;
  while (f.toNextBoundary() >= 0) ++count;
  return count;
}

QString firstChars(const QString& s, qsizetype n) {
  if (s.size() <= n) return s;  // never more graphemes than UTF-16 units
  QTextBoundaryFinder f(QTextBoundaryFinder::Grapheme, s);
  qsizetype count = 0;
  qsizetype pos = 0;
  while (count < n && (pos = f.toNextBoundary()) >= 0) ++count;
  // A negative position means the text ran out before n clusters, so it is returned whole. For
  // "e", a combining accent, "x", "y" and n = 2, the boundaries are 2 and 3, and three units are
  // kept.
  return pos < 0 ? s : s.left(pos);
}

QString lastChars(const QString& s, qsizetype n) {
  if (s.size() <= n) return s;
  QTextBoundaryFinder f(QTextBoundaryFinder::Grapheme, s);
  f.toEnd();
  qsizetype count = 0;
  qsizetype pos = s.size();
  while (count < n && (pos = f.toPreviousBoundary()) >= 0) ++count;
  return pos < 0 ? s : s.mid(pos);
}

std::optional<QString> decodeUtf8(const QByteArray& bytes) {
  QStringDecoder dec(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString s = dec.decode(bytes);
  if (dec.hasError()) return std::nullopt;
  return s;
}

QString trimBlank(const QString& s) {
  qsizetype b = 0;
  qsizetype e = s.size();
  auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
  while (b < e && blank(s[b])) ++b;
  while (e > b && blank(s[e - 1])) --e;
  return s.mid(b, e - b);
}

}  // namespace TextCut
