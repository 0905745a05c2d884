#include "models/model_util.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdio>

#include "protocol/messages.h"
#include "zarvo.h"

namespace models {

void logLine(const QString& line) {
  const QByteArray bytes = line.toUtf8() + '\n';
  std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
  std::fflush(stdout);
}

namespace {
QClipboard* clipboard() {
  // A plain QCoreApplication has no clipboard; the shell always runs a QApplication.
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) return nullptr;
  return QGuiApplication::clipboard();
}
}  // namespace

std::optional<QString> clipboardText() {
  QClipboard* cb = clipboard();
  if (cb == nullptr) return std::nullopt;
  QString text = cb->text(QClipboard::Clipboard);
  if (text.isNull()) return std::nullopt;
  return text;
}

void setClipboardText(const QString& text) {
  if (QClipboard* cb = clipboard()) cb->setText(text, QClipboard::Clipboard);
}

QString lastCoreError() {
  QByteArray buf(256, '\0');
  int32_t need = zvo_last_error(buf.data(), static_cast<uint32_t>(buf.size()));
  if (need > 0) {
    // Longer than the first guess: the core says how much room it needs.
    buf = QByteArray(need, '\0');
    need = zvo_last_error(buf.data(), static_cast<uint32_t>(buf.size()));
    if (need != 0) return {};
  }
  return QString::fromUtf8(buf.constData(), qstrnlen(buf.constData(), buf.size())).trimmed();
}

QString withReason(const QString& text, const QString& reason) {
  return reason.isEmpty() ? text : text + QStringLiteral("：") + reason;
}

QByteArray clipMessage(const QString& text) {
  return QByteArray::fromStdString(zarvo::protocol::clip_text(text.toStdString()));
}

std::optional<QString> clipTextOf(const QJsonObject& o) {
  const QJsonValue t = o.value(QLatin1String("t"));
  if (!t.isString() || t.toString() != QLatin1String("clip")) return std::nullopt;
  const QJsonValue text = o.value(QLatin1String("text"));
  if (!text.isString()) return std::nullopt;
  return text.toString();
}

}  // namespace models
