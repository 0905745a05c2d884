// Shared pieces of the shell tests: an application object on the offscreen platform with private
// XDG directories, bounded event-loop waits, and a tiny HTTP server on loopback.
#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <functional>
#include <mutex>

#include <ostream>

#include "common/qt_wait.h"

namespace testsupport {

// Runs the event loop until `done` holds or `ms` pass. Returns the final value of `done`.
inline bool waitUntil(const std::function<bool()>& done, int ms = 10000) {
  return qtwait::waitUntil(done, ms);
}

struct HttpRequest {
  QByteArray method;
  QByteArray target;  // origin form ("/a?b") or, through the proxy, absolute ("http://h/a")
  QMap<QByteArray, QByteArray> headers;  // names in lower case
  QByteArray body;
  QByteArray path() const {  // target without scheme and host
    QByteArray t = target;
    if (t.startsWith("http://") || t.startsWith("https://")) {
      qsizetype s = t.indexOf('/', t.indexOf("//") + 2);
      t = s < 0 ? QByteArray("/") : t.mid(s);
    }
    return t;
  }
  QByteArray host() const { return headers.value("host"); }
};

struct HttpResponse {
  HttpResponse() = default;
  HttpResponse(int st, QByteArray b, QByteArray type = "application/json")
      : status(st), body(std::move(b)), contentType(std::move(type)) {}
  int status = 200;
  QByteArray body;
  QByteArray contentType = "application/json";
  bool sendLength = true;   // without it the body ends when the connection closes
  bool silent = false;      // accept the request and never answer
  QByteArray extraHeaders;  // complete header lines, each ending in "\r\n"
};

// One-shot-per-connection HTTP/1.1 server on 127.0.0.1 (Connection: close). It also serves as an
// HTTP proxy: requests with an absolute target are answered by the same handler, so a client told
// to use it as its proxy reaches "hosts" that exist only here.
class FakeHttpServer : public QObject {
 public:
  using Handler = std::function<HttpResponse(const HttpRequest&)>;

  explicit FakeHttpServer(Handler h) : handler_(std::move(h)) {
    server_.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&server_, &QTcpServer::newConnection, this, [this] { accept(); });
  }
  quint16 port() const { return server_.serverPort(); }
  QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(port()); }
  QString wsUrl() const { return QStringLiteral("ws://127.0.0.1:%1").arg(port()); }

  QList<HttpRequest> requests() const {
    std::lock_guard l(m_);
    return requests_;
  }
  void setHandler(Handler h) { handler_ = std::move(h); }

 private:
  void accept() {
    while (QTcpSocket* s = server_.nextPendingConnection()) {
      s->setParent(this);
      auto buf = std::make_shared<QByteArray>();
      QObject::connect(s, &QTcpSocket::readyRead, this, [this, s, buf] {
        buf->append(s->readAll());
        qsizetype end = buf->indexOf("\r\n\r\n");
        if (end < 0) return;
        HttpRequest r;
        const QList<QByteArray> lines = buf->left(end).split('\n');
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        r.method = first.value(0);
        r.target = first.value(1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
          qsizetype c = lines[i].indexOf(':');
          if (c > 0)
            r.headers[lines[i].left(c).trimmed().toLower()] = lines[i].mid(c + 1).trimmed();
        }
        qsizetype len = r.headers.value("content-length", "0").toLongLong();
        if (buf->size() < end + 4 + len) return;
        r.body = buf->mid(end + 4, len);
        buf->clear();
        {
          std::lock_guard l(m_);
          requests_.append(r);
        }
        HttpResponse resp = handler_(r);
        if (resp.silent) return;
        QByteArray out = "HTTP/1.1 " + QByteArray::number(resp.status) + " X\r\n";
        out += "Content-Type: " + resp.contentType + "\r\nConnection: close\r\n";
        if (resp.sendLength)
          out += "Content-Length: " + QByteArray::number(resp.body.size()) + "\r\n";
        out += resp.extraHeaders;
        out += "\r\n" + resp.body;
        s->write(out);
        s->disconnectFromHost();
      });
      QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
    }
  }

  QTcpServer server_;
  Handler handler_;
  mutable std::mutex m_;
  QList<HttpRequest> requests_;
};

// Directory made for this test process (XDG_CONFIG_HOME, XDG_DATA_HOME and TMPDIR point into it).
QString testRoot();

}  // namespace testsupport
