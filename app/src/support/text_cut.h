// Cutting texts by user-perceived characters (grapheme clusters), as the log tails and the error
// excerpts shown to users are measured.
#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace TextCut {
qsizetype charCount(const QString& s);
QString firstChars(const QString& s, qsizetype n);
QString lastChars(const QString& s, qsizetype n);
// Spaces and tabs trimmed at both ends; other white space (line breaks) is part of the value.
QString trimBlank(const QString& s);
// Strict UTF-8 decoding: none when the bytes are not valid UTF-8.
std::optional<QString> decodeUtf8(const QByteArray& bytes);
}  // namespace TextCut
