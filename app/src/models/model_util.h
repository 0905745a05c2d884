// Small helpers shared by the two models (GUI thread unless said otherwise).
#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QJsonObject>
#include <QMetaObject>
#include <QPointer>
#include <QString>
#include <optional>
#include <utility>

#include "support/text_cut.h"

namespace models {

// One log line on standard output (collected into the run's log), flushed at once.
void logLine(const QString& line);

// Spaces and tabs at both ends removed; line breaks are part of the value.
using TextCut::trimBlank;

// The general clipboard's plain text; none without a QGuiApplication or without text.
std::optional<QString> clipboardText();
// Replaces the general clipboard's contents with `text` (nothing without a QGuiApplication).
void setClipboardText(const QString& text);

// Why the calling thread's last failing core call failed, in the core's words ("" when it gave
// none). Read it on the thread that made the call, right after it.
QString lastCoreError();
// `text` followed by "：" and the reason, or `text` alone when there is no reason.
QString withReason(const QString& text, const QString& reason);

// {"t":"clip","text":…} written compactly.
QByteArray clipMessage(const QString& text);
// The text of a {"t":"clip","text":…} message; none for anything else.
std::optional<QString> clipTextOf(const QJsonObject& o);

// Any thread: runs `fn(model)` on the GUI thread if the model still exists then. The pointer is
// taken on the GUI thread (a QPointer made there and copied here).
template <typename Model, typename Fn>
void postTo(const QPointer<Model>& model, Fn fn) {
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr) return;
  QMetaObject::invokeMethod(
      app,
      [model, fn = std::move(fn)]() mutable {
        if (Model* m = model.data()) fn(m);
      },
      Qt::QueuedConnection);
}

}  // namespace models
