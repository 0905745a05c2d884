// Self-update: the version and address rules, descriptor reading, the check, and download /
// verify / extract through the command-line driver against releases served on loopback.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkProxy>
#include <QRegularExpression>
#include <QTcpServer>

#include "prefs/launch_config.h"
#include "release_fixture.h"
#include "support/identity.h"
#include "support/self_update.h"
#include "support/updater.h"
#include "test_support.h"

#include <sys/stat.h>

namespace {

using testsupport::FakeHttpServer;
using testsupport::goodZip;
using testsupport::HttpRequest;
using testsupport::HttpResponse;
using testsupport::kExe;
using testsupport::Keys;
using testsupport::makeZip;

// ---------------------------------------------------------------- rules

TEST(VersionRule, Table) {
  struct {
    const char* candidate;
    const char* current;
    bool newer;
  } cases[] = {
      {"1.10", "1.9", true},
      {"1.2", "1.2.0", false},
      {"1.2.0", "1.2", false},
      {"2", "1.99.99", true},
      {"1.2.1", "1.2", true},
      {"1..3", "1.2", true},
      {"1.3-beta", "1.2", false},                // "3-beta" is skipped, leaving 1 against 1.2
      {"v2.0", "1.5", false},                    // the leading letter loses the 2: 0 against 1
      {"1.99999999999999999999", "1.0", false},  // overflow skipped
      {"-1", "0", false},
      {"+2", "1", true},
      {"", "0.0.0", false},
      {"0.1.0", "", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Updater::isNewer(c.candidate, c.current), c.newer)
        << c.candidate << " vs " << c.current;
  }
}

TEST(AddressRule, Table) {
  struct {
    const char* url;
    bool allowed;
  } cases[] = {
      {"https://dl.example.com/zarvo.zip", true},
      {"HTTP://DL.EXAMPLE.COM/a.zip", true},
      {"ftp://dl.example.com/a.zip", false},
      {"file:///tmp/a.zip", false},
      {"http://localhost/a.zip", false},
      {"http://LOCALHOST:8080/a.zip", false},
      {"http://[::1]/a.zip", false},
      {"http://printer.local/a.zip", false},
      {"http://127.0.0.1/a.zip", false},
      {"http://10.1.2.3/a.zip", false},
      {"http://192.168.1.10/a.zip", false},
      {"http://169.254.1.1/a.zip", false},
      {"http://0.0.0.0/a.zip", false},
      {"http://172.16.5.5/a.zip", false},
      {"http://172.31.0.1/a.zip", false},
      {"http://172.15.0.1/a.zip", true},
      {"http://172.32.0.1/a.zip", true},
      {"http://172.example.com/a.zip", true},
      {"http://10.example.com/a.zip", false},  // a plain text test on the name
      {"http:///a.zip", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Updater::isAllowedURL(QUrl(c.url)), c.allowed) << c.url;
  }
}

TEST(Descriptor, Table) {
  struct {
    const char* json;
    bool valid;
    std::optional<QString> sha;
  } cases[] = {
      {R"({"version":"1","url":"u","notes":"n","sha256":"AB","x":1})", true, "AB"},
      {R"({"version":"1","url":"u","notes":"n"})", true, std::nullopt},
      {R"({"version":"1","url":"u","notes":"n","sha256":null})", true, std::nullopt},
      {R"({"version":"1","url":"u"})", false, std::nullopt},
      {R"({"version":1,"url":"u","notes":"n"})", false, std::nullopt},
      {R"({"version":"1","url":"u","notes":"n","sha256":5})", false, std::nullopt},
      {R"({"version":"1","url":"u","notes":"n","sig":[]})", false, std::nullopt},
      {R"({"version":"1","url":"u","notes":"n","size":12})", true, std::nullopt},
      {R"({"version":"1","url":"u","notes":"n","size":-1})", false, std::nullopt},
      {R"({"version":"1","url":"u","notes":"n","size":"12"})", false, std::nullopt},
      {R"({"version":"1","url":"u","notes":"n","size":1.5})", false, std::nullopt},
      {R"(["version"])", false, std::nullopt},
      {"not json", false, std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = Updater::parseRelease(c.json);
    ASSERT_EQ(r.has_value(), c.valid) << c.json;
    if (r) {
      EXPECT_EQ(r->sha256, c.sha) << c.json;
    }
  }
}

TEST(Digest, Sha256Hex) {
  EXPECT_EQ(Updater::sha256("abc"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(CheckUrl, SchemesAndSlash) {
  EXPECT_EQ(Updater::checkURL("ws://h:9000"), "http://h:9000/updates/latest.json");
  EXPECT_EQ(Updater::checkURL("wss://h:9000/"), "https://h:9000//updates/latest.json");
}

// ---------------------------------------------------------------- packages

TEST(Release, OnlyANewerSignedReleaseMayBeFetched) {
  Keys keys;
  Updater::setTrustedKeyForTesting(keys.publicKey());
  const QByteArray package = goodZip();
  struct {
    QString version;
    std::optional<int> code;
  } cases[] = {
      {"99.0", std::nullopt},
      {Updater::appVersion(), 7},         // the running version again
      {Updater::appVersion() + ".0", 7},  // equal by the version rule
      {"0.0.1", 7},                       // an old release, properly signed
  };
  for (const auto& c : cases) {
    QJsonObject d{{"version", c.version}, {"url", "http://dl.zarvo.test/r/p.zip"}, {"notes", ""}};
    keys.seal(d, package);
    std::optional<LatestRelease> rel = Updater::parseRelease(QJsonDocument(d).toJson());
    ASSERT_TRUE(rel.has_value());
    std::optional<Updater::Error> err = Updater::verifyRelease(*rel);
    EXPECT_EQ(err ? std::optional<int>(err->code) : std::nullopt, c.code)
        << c.version.toStdString();
    if (!c.code) continue;
    // The download refuses it at once, without a request.
    std::optional<Updater::DownloadResult> got;
    auto dl = Updater::startDownload(*rel, {}, [&](const Updater::DownloadResult& r) { got = r; });
    EXPECT_TRUE(dl.isNull());
    ASSERT_TRUE(got && std::holds_alternative<Updater::Error>(*got));
    EXPECT_EQ(std::get<Updater::Error>(*got).code, 7);
  }
}

TEST(Extract, ModesFollowTheUmaskWithoutSpecialBits) {
  const QString work = testsupport::testRoot() + "/extract-modes";
  QDir(work).removeRecursively();
  QDir().mkpath(work);
  const QString zip = work + "/update.zip";
  QFile f(zip);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(makeZip({{"zar_vo.app/Contents/MacOS/zarvo", kExe, 06777},
                   {"zar_vo.app/Contents/Info.txt", "9", 0666}}));
  f.close();
  const mode_t saved = ::umask(027);
  auto r = Updater::extractApp(zip, work);
  ::umask(saved);
  ASSERT_TRUE(std::holds_alternative<QString>(r));
  const QString app = std::get<QString>(r);
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(app + "/Contents/MacOS/zarvo").constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0750u);  // no set-user-ID, no world bits
  ASSERT_EQ(::stat(QFile::encodeName(app + "/Contents/Info.txt").constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// ---------------------------------------------------------------- check

TEST(Check, Outcomes) {
  QJsonObject newer{{"version", "99.0"}, {"url", "https://dl.example.com/p.zip"}, {"notes", "n"}};
  QJsonObject same{{"version", Updater::appVersion() + ".0"}, {"url", "u"}, {"notes", ""}};
  struct {
    const char* name;
    HttpResponse resp;
    bool release;
    std::optional<QString> message;
  } cases[] = {
      {"newer", {200, QJsonDocument(newer).toJson()}, true, std::nullopt},
      {"same", {200, QJsonDocument(same).toJson()}, false, std::nullopt},
      {"404", {404, "nope"}, false, "服务器上还没有发版信息"},
      {"500", {500, "{}"}, false, "服务器上还没有发版信息"},
      {"empty_200", {200, ""}, false, "服务器上还没有发版信息"},
      {"no_notes", {200, R"({"version":"99","url":"u"})"}, false, "发版信息格式错误"},
  };
  for (const auto& c : cases) {
    FakeHttpServer server([&](const HttpRequest&) { return c.resp; });
    bool called = false;
    std::optional<LatestRelease> rel;
    std::optional<QString> msg;
    Updater::check(server.wsUrl(), [&](std::optional<LatestRelease> r, std::optional<QString> m) {
      EXPECT_FALSE(called) << "completion called twice";
      called = true;
      rel = r;
      msg = m;
    });
    ASSERT_TRUE(testsupport::waitUntil([&] { return called; })) << c.name;
    EXPECT_EQ(rel.has_value(), c.release) << c.name;
    EXPECT_EQ(msg, c.message) << c.name;
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(server.requests()[0].path(), "/updates/latest.json");
  }
}

TEST(Check, UnusableAddressAnswersAtOnceAndNetworkErrors) {
  bool called = false;
  Updater::check("ws://", [&](std::optional<LatestRelease> r, std::optional<QString> m) {
    called = true;
    EXPECT_FALSE(r);
    EXPECT_EQ(m, "服务器地址无效");
  });
  EXPECT_TRUE(called);  // synchronously

  QTcpServer probe;
  ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
  const quint16 port = probe.serverPort();
  probe.close();
  std::optional<QString> msg;
  Updater::check(QString("ws://127.0.0.1:%1").arg(port),
                 [&](std::optional<LatestRelease>, std::optional<QString> m) { msg = m; });
  ASSERT_TRUE(testsupport::waitUntil([&] { return msg.has_value(); }));
  EXPECT_TRUE(msg->startsWith("网络错误: ")) << msg->toStdString();
}

// ---------------------------------------------------------------- command-line driver

// A release server that is also the HTTP proxy of this process, so that package URLs can name a
// public-looking host (allowed by the address rule) while every byte stays on loopback.
class SelfUpdateRun : public testing::Test {
 public:
  void SetUp() override {
    Updater::setTrustedKeyForTesting(keys.publicKey());
    rawDescriptor.clear();
    descriptorStatus = 200;
    packageStatus = 200;
    sendLength = true;
    server = std::make_unique<FakeHttpServer>([this](const HttpRequest& r) { return serve(r); });
    QNetworkProxy::setApplicationProxy(
        QNetworkProxy(QNetworkProxy::HttpProxy, "127.0.0.1", server->port()));
    package = goodZip();
    served.reset();
    descriptor = QJsonObject{{"version", "99.1.0"},
                             {"url", "http://dl.zarvo.test/r/zarvo-99.1.0.zip"},
                             {"notes", "fixes"}};
    seal();
  }
  // Signs the descriptor for the current package, URL and version.
  void seal() {
    keys.seal(descriptor, package);
    descriptor["sha256"] =
        descriptor["sha256"].toString().toUpper();  // compared case-insensitively
  }
  void TearDown() override { QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy); }

  HttpResponse serve(const HttpRequest& r) {
    if (r.path() == "/updates/latest.json") {
      if (descriptorStatus != 200) return {descriptorStatus, "no"};
      return {200, rawDescriptor.isEmpty() ? QJsonDocument(descriptor).toJson() : rawDescriptor};
    }
    if (r.path().startsWith("/r/")) {
      HttpResponse resp{packageStatus,
                        packageStatus == 200 ? served.value_or(package) : "not found",
                        "application/zip"};
      resp.sendLength = sendLength;
      return resp;
    }
    if (r.path() == "/moved") {
      HttpResponse resp{302, ""};
      resp.extraHeaders = "Location: http://192.168.1.10/r/p.zip\r\n";
      return resp;
    }
    return {404, "unknown"};
  }

  // Runs the driver to its exit; returns the printed lines.
  QStringList run() {
    SelfUpdate::Hooks hooks;
    hooks.exit = [this](int s) { status = s; };
    hooks.install = [this](const QString& b) { installed = b; };
    testing::internal::CaptureStdout();
    SelfUpdate::run(server->wsUrl(), hooks);
    EXPECT_TRUE(testsupport::waitUntil([&] { return status.has_value(); }, 20000));
    return QString::fromStdString(testing::internal::GetCapturedStdout())
        .split('\n', Qt::SkipEmptyParts);
  }
  int packageRequests() const {
    int n = 0;
    for (const HttpRequest& r : server->requests()) n += r.path().startsWith("/r/") ? 1 : 0;
    return n;
  }

  Keys keys;
  std::unique_ptr<FakeHttpServer> server;
  QByteArray package;
  std::optional<QByteArray> served;  // what the server sends instead of the signed package
  QJsonObject descriptor;
  QByteArray rawDescriptor;
  int descriptorStatus = 200;
  int packageStatus = 200;
  bool sendLength = true;
  std::optional<int> status;
  std::optional<QString> installed;
};

TEST_F(SelfUpdateRun, GoodReleaseIsVerifiedExtractedAndInstalled) {
  QElapsedTimer t;
  t.start();
  QStringList lines = run();
  ASSERT_GE(lines.size(), 4) << lines.join("|").toStdString();
  EXPECT_EQ(lines.first(), "[更新] 检查 " + server->wsUrl() + " …");
  EXPECT_EQ(lines[1], "[更新] 下载 99.1.0 …");
  EXPECT_TRUE(lines.contains("[更新] 100%")) << lines.join("|").toStdString();
  EXPECT_EQ(lines.last(), "[更新] 安装完成，重启中…");
  EXPECT_EQ(status, 0);
  EXPECT_GE(t.elapsed(), 450);  // the exit comes half a second after the installer starts
  ASSERT_TRUE(installed.has_value());
  EXPECT_TRUE(installed->endsWith("/unzip/zar_vo.app")) << installed->toStdString();
  EXPECT_TRUE(installed->contains("/zarvo-update-"));
  QFileInfo exe(*installed + "/Contents/MacOS/zarvo");
  EXPECT_TRUE(exe.isExecutable());
  QFile f(exe.filePath());
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), kExe);
  EXPECT_TRUE(QFile::exists(QFileInfo(*installed).absolutePath() + "/../update.zip"));
}

TEST_F(SelfUpdateRun, PackageNameDecidesTheFormat) {
  struct {
    const char* url;
    const char* stored;
  } cases[] = {
      {"http://dl.zarvo.test/r/ZARVO.ZIP", "update.ZIP"},
      {"http://dl.zarvo.test/r/latest", "update.zip"},  // no extension: stored and read as ZIP
  };
  for (const auto& c : cases) {
    SetUp();
    descriptor["url"] = c.url;
    seal();
    status.reset();
    installed.reset();
    QStringList lines = run();
    EXPECT_EQ(lines.last(), "[更新] 安装完成，重启中…") << c.url;
    ASSERT_TRUE(installed.has_value()) << c.url;
    const QString work = QFileInfo(*installed).absolutePath() + "/..";
    EXPECT_TRUE(QFileInfo::exists(work + "/" + c.stored)) << c.url;
    TearDown();
  }
}

TEST_F(SelfUpdateRun, CancelledDownloadReportsAnErrorOnce) {
  server->setHandler([](const HttpRequest&) {
    HttpResponse r;
    r.silent = true;
    return r;
  });
  int calls = 0;
  std::optional<Updater::DownloadResult> got;
  std::optional<LatestRelease> rel = Updater::parseRelease(QJsonDocument(descriptor).toJson());
  ASSERT_TRUE(rel.has_value());
  QPointer<Updater::DLDelegate> d = Updater::startDownload(*rel, {}, [&](const auto& r) {
    ++calls;
    got = r;
  });
  ASSERT_FALSE(d.isNull());
  ASSERT_TRUE(testsupport::waitUntil([&] { return !server->requests().isEmpty(); }));
  d->cancel();
  ASSERT_TRUE(testsupport::waitUntil([&] { return got.has_value(); }));
  EXPECT_TRUE(std::holds_alternative<Updater::Error>(*got));
  EXPECT_TRUE(testsupport::waitUntil([&] { return d.isNull(); }));  // it cleans up after itself
  EXPECT_EQ(calls, 1);
}

TEST_F(SelfUpdateRun, RefusalsAndFailures) {
  struct Case {
    const char* name;
    std::function<void(SelfUpdateRun&)> setup;
    QString lastLine;
    int status;
    bool fetchesPackage;
  };
  const QString noKeyText = "[更新] 失败: 此版本未配置更新签名公钥，无法验证安装包，已放弃安装";
  const QString badSignature = "[更新] 失败: 安装包签名无效，已放弃安装";
  Case cases[] = {
      // The signed release is what the package must match.
      {"package_replaced",
       [](auto& t) {
         t.served = makeZip({{"zar_vo.app/evil", "x"}});
       },
       "[更新] 校验和不匹配", 1, true},
      {"package_cut_short", [](auto& t) { t.served = t.package.left(t.package.size() / 2); },
       "[更新] 校验和不匹配", 1, true},
      {"package_404", [](auto& t) { t.packageStatus = 404; }, "[更新] 校验和不匹配", 1, true},
      // What the descriptor says must be what was signed; refused before anything is fetched.
      {"no_digest", [](auto& t) { t.descriptor.remove("sha256"); }, "[更新] 校验和不匹配", 1,
       false},
      {"digest_changed", [](auto& t) { t.descriptor["sha256"] = QString(64, 'a'); }, badSignature,
       1, false},
      {"old_release_relabelled_newer",
       [](auto& t) {
         t.descriptor["version"] = "0.0.1";
         t.seal();
         t.descriptor["version"] = "99.9.9";
       },
       badSignature, 1, false},
      {"other_file_name",
       [](auto& t) { t.descriptor["url"] = "http://dl.zarvo.test/r/zarvo-0.0.1.zip"; },
       badSignature, 1, false},
      {"size_changed", [](auto& t) { t.descriptor["size"] = double(t.package.size() + 1); },
       badSignature, 1, false},
      {"no_size", [](auto& t) { t.descriptor.remove("size"); }, badSignature, 1, false},
      {"signature_of_the_package_bytes",  // what an older release tool signed
       [](auto& t) { t.descriptor["sig"] = t.keys.sign(t.package); }, badSignature, 1, false},
      {"signature_by_other_key",
       [](auto& t) {
         Keys other;
         other.seal(t.descriptor, t.package);
       },
       badSignature, 1, false},
      {"no_signature", [](auto& t) { t.descriptor.remove("sig"); }, badSignature, 1, false},
      {"garbled_signature", [](auto& t) { t.descriptor["sig"] = "!!!"; }, badSignature, 1, false},
      {"no_key_in_build", [](auto&) { Updater::setTrustedKeyForTesting({}); }, noKeyText, 1, false},
      // A server that sends more than the signed size is cut off, announced or not.
      {"larger_than_signed", [](auto& t) { t.served = t.package + QByteArray(100000, 'x'); },
       "[更新] 下载失败: 安装包大小超出发版信息，已放弃下载", 1, true},
      {"larger_than_signed_without_length",
       [](auto& t) {
         t.served = t.package + QByteArray(100000, 'x');
         t.sendLength = false;
       },
       "[更新] 下载失败: 安装包大小超出发版信息，已放弃下载", 1, true},
      {"descriptor_404", [](auto& t) { t.descriptorStatus = 404; },
       "[更新] 无可用更新（服务器上还没有发版信息）", 0, false},
      {"bad_descriptor", [](auto& t) { t.rawDescriptor = R"({"version":"99","url":"x"})"; },
       "[更新] 无可用更新（发版信息格式错误）", 0, false},
      {"up_to_date",
       [](auto& t) {
         t.descriptor["version"] = Updater::appVersion();
         t.seal();
       },
       "[更新] 无可用更新（已是最新）", 0, false},
      {"loopback_url",
       [](auto& t) {
         t.descriptor["url"] = QString("%1/r/p.zip").arg(t.server->baseUrl());
         t.seal();
       },
       "[更新] 下载失败: 下载地址无效", 1, false},
      {"private_url",
       [](auto& t) {
         t.descriptor["url"] = "http://192.168.1.10/r/p.zip";
         t.seal();
       },
       "[更新] 下载失败: 下载地址无效", 1, false},
      {"redirect_to_private",
       [](auto& t) {
         t.descriptor["url"] = "http://dl.zarvo.test/moved";
         t.seal();
       },
       "[更新] 下载失败: 下载地址无效", 1, false},
      {"bundle_in_subfolder",
       [](auto& t) {
         t.package = makeZip({{"dist/zar_vo.app/Contents/MacOS/zarvo", kExe, 0755}});
         t.seal();
       },
       "[更新] 失败: 包内没有 zar_vo.app", 1, true},
      {"pkg_extension",
       [](auto& t) {
         t.descriptor["url"] = "http://dl.zarvo.test/r/zarvo.pkg";
         t.seal();
       },
       "[更新] 失败: 不支持的安装包格式", 1, true},
      {"not_a_zip",
       [](auto& t) {
         t.package = "plain text, not an archive";
         t.seal();
       },
       "", 1, true},
  };
  for (Case& c : cases) {
    SetUp();
    c.setup(*this);
    status.reset();
    installed.reset();
    QStringList lines = run();
    ASSERT_FALSE(lines.isEmpty()) << c.name;
    if (!c.lastLine.isEmpty()) {
      EXPECT_EQ(lines.last(), c.lastLine) << c.name;
    } else {
      EXPECT_TRUE(lines.last().startsWith("[更新] 失败: libarchive 解压失败："))
          << c.name << " " << lines.last().toStdString();
    }
    EXPECT_EQ(status, c.status) << c.name;
    EXPECT_FALSE(installed.has_value()) << c.name;
    EXPECT_EQ(packageRequests() > 0, c.fetchesPackage) << c.name;
    TearDown();
  }
}

TEST_F(SelfUpdateRun, ProgressLinesOnlyWithALength) {
  package = makeZip({{"zar_vo.app/Contents/MacOS/zarvo", QByteArray(300000, 'x'), 0755}});
  seal();
  QStringList lines = run();
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(lines.filter(QRegularExpression("^\\[更新\\] \\d+%$")).size() >= 1);
  EXPECT_EQ(lines.filter("%").last(), "[更新] 100%");

  SetUp();
  sendLength = false;
  status.reset();
  lines = run();
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(lines.filter("%").isEmpty()) << lines.join("|").toStdString();
}

// A server that accepts and never answers: the check and the download each end with the
// time-out's text, and the command-line run exits instead of waiting forever.
TEST_F(SelfUpdateRun, SilentServerEndsTheCheckAndTheDownload) {
  const Updater::Timeouts saved = Updater::timeouts();
  Updater::timeouts().checkMs = 300;
  Updater::timeouts().downloadStallMs = 300;
  struct Case {
    const char* name;
    const char* silentPath;
    int status;
    const char* line;
  } cases[] = {
      {"check", "/updates/", 0, "[更新] 无可用更新（网络错误: 请求超时）"},
      {"download", "/r/", 1, "[更新] 下载失败: 网络错误: 请求超时"},
  };
  for (const auto& c : cases) {
    status.reset();
    server->setHandler([this, path = QByteArray(c.silentPath)](const HttpRequest& r) {
      if (!r.path().startsWith(path)) return serve(r);
      HttpResponse silent;
      silent.silent = true;
      return silent;
    });
    const QStringList lines = run();
    EXPECT_EQ(status, c.status) << c.name;
    EXPECT_TRUE(lines.contains(QString::fromUtf8(c.line)))
        << c.name << ": " << lines.join("|").toStdString();
  }
  Updater::timeouts() = saved;
}

// ---------------------------------------------------------------- extraction and tools

TEST(Extract, ArchiveEntriesCannotLeaveTheWorkDirectory) {
  const QString work = testsupport::testRoot() + "/extract-escape";
  QDir().mkpath(work);
  const QString zip = work + "/update.zip";
  QFile f(zip);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(makeZip({{"zar_vo.app/Contents/MacOS/zarvo", kExe, 0755}, {"../../escaped.txt", "x"}}));
  f.close();
  auto r = Updater::extractApp(zip, work);
  ASSERT_TRUE(std::holds_alternative<Updater::Error>(r));
  EXPECT_EQ(std::get<Updater::Error>(r).code, 9);
  EXPECT_FALSE(QFile::exists(testsupport::testRoot() + "/escaped.txt"));
}

TEST(Extract, DmgThatDoesNotReadIsAToolError) {
  const QString work = testsupport::testRoot() + "/extract-dmg";
  QDir().mkpath(work);
  const QString dmg = work + "/update.DMG";
  QFile f(dmg);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("definitely not a disk image");
  f.close();
  auto r = Updater::extractApp(dmg, work);
  ASSERT_TRUE(std::holds_alternative<Updater::Error>(r));
  const Updater::Error e = std::get<Updater::Error>(r);
  EXPECT_EQ(e.code, 9);
  EXPECT_TRUE(e.description.startsWith("7z 退出码 ")) << e.description.toStdString();
  EXPECT_FALSE(QFileInfo::exists(work + "/mount"));  // "detached"
}

TEST(RunTool, ExitStatusAndErrorExcerpt) {
  auto e = Updater::runTool("/bin/sh", {"-c", "printf 'oops: bad' >&2; exit 3"});
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->code, 9);
  EXPECT_EQ(e->description, "sh 退出码 3：oops: bad");
  EXPECT_FALSE(Updater::runTool("/bin/sh", {"-c", "exit 0"}).has_value());
  auto missing = Updater::runTool("/nonexistent/tool", {});
  ASSERT_TRUE(missing.has_value());
  EXPECT_EQ(missing->code, 0);
}

TEST(Download, RefusedUrlReportsAtOnce) {
  std::optional<Updater::DownloadResult> got;
  LatestRelease r{"2", "http://localhost/p.zip", "", {}, {}, {}};
  auto d = Updater::startDownload(r, {}, [&](const Updater::DownloadResult& res) { got = res; });
  EXPECT_TRUE(d.isNull());
  ASSERT_TRUE(got.has_value());
  const auto* e = std::get_if<Updater::Error>(&*got);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->code, 1);
  EXPECT_EQ(e->description, "下载地址无效");
}

TEST(Bundle, UpdateModeNeedsABundle) {
  EXPECT_FALSE(Updater::runningBundle().has_value());
  LaunchConfig config;
  EXPECT_EQ(SelfUpdate::startFromCommandLine(config), SelfUpdate::Start::NotAsked);
  config.updateNow = true;
  testing::internal::CaptureStdout();
  EXPECT_EQ(SelfUpdate::startFromCommandLine(config), SelfUpdate::Start::NotABundle);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[更新] --update 需要 .app 形式运行（当前是裸二进制）\n");
}

}  // namespace
