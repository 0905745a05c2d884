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
    descriptor = QJsonObject{{"version", "99.1.0"},
                             {"url", "http://dl.zarvo.test/r/zarvo-99.1.0.zip"},
                             {"notes", "fixes"},
                             {"sha256", Updater::sha256(package).toUpper()},
                             {"sig", keys.sign(package)}};
  }
  void TearDown() override { QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy); }

  HttpResponse serve(const HttpRequest& r) {
    if (r.path() == "/updates/latest.json") {
      if (descriptorStatus != 200) return {descriptorStatus, "no"};
      return {200, rawDescriptor.isEmpty() ? QJsonDocument(descriptor).toJson() : rawDescriptor};
    }
    if (r.path().startsWith("/r/")) {
      HttpResponse resp{packageStatus, packageStatus == 200 ? package : "not found",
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
  LatestRelease rel{"99", "http://dl.zarvo.test/r/p.zip", "", {}, {}};
  QPointer<Updater::DLDelegate> d = Updater::startDownload(rel, {}, [&](const auto& r) {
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
  Case cases[] = {
      {"bad_digest", [](auto& t) { t.descriptor["sha256"] = QString(64, 'a'); },
       "[更新] 校验和不匹配", 1, true},
      {"no_digest", [](auto& t) { t.descriptor.remove("sha256"); }, "[更新] 校验和不匹配", 1, true},
      {"bad_signature", [](auto& t) { t.descriptor["sig"] = t.keys.sign("other bytes"); },
       "[更新] 失败: 安装包签名无效，已放弃安装", 1, true},
      {"signature_by_other_key", [](auto& t) { t.descriptor["sig"] = Keys().sign(t.package); },
       "[更新] 失败: 安装包签名无效，已放弃安装", 1, true},
      {"no_signature", [](auto& t) { t.descriptor.remove("sig"); },
       "[更新] 失败: 安装包签名无效，已放弃安装", 1, true},
      {"garbled_signature", [](auto& t) { t.descriptor["sig"] = "!!!"; },
       "[更新] 失败: 安装包签名无效，已放弃安装", 1, true},
      {"no_key_in_build", [](auto&) { Updater::setTrustedKeyForTesting({}); }, noKeyText, 1, true},
      {"package_404", [](auto& t) { t.packageStatus = 404; }, "[更新] 校验和不匹配", 1, true},
      {"descriptor_404", [](auto& t) { t.descriptorStatus = 404; },
       "[更新] 无可用更新（服务器上还没有发版信息）", 0, false},
      {"bad_descriptor", [](auto& t) { t.rawDescriptor = R"({"version":"99","url":"x"})"; },
       "[更新] 无可用更新（发版信息格式错误）", 0, false},
      {"up_to_date", [](auto& t) { t.descriptor["version"] = Updater::appVersion(); },
       "[更新] 无可用更新（已是最新）", 0, false},
      {"loopback_url",
       [](auto& t) { t.descriptor["url"] = QString("%1/r/p.zip").arg(t.server->baseUrl()); },
       "[更新] 下载失败: 下载地址无效", 1, false},
      {"private_url", [](auto& t) { t.descriptor["url"] = "http://192.168.1.10/r/p.zip"; },
       "[更新] 下载失败: 下载地址无效", 1, false},
      {"redirect_to_private", [](auto& t) { t.descriptor["url"] = "http://dl.zarvo.test/moved"; },
       "[更新] 下载失败: 下载地址无效", 1, false},
      {"bundle_in_subfolder",
       [](auto& t) {
         t.package = makeZip({{"dist/zar_vo.app/Contents/MacOS/zarvo", kExe, 0755}});
         t.descriptor["sha256"] = Updater::sha256(t.package);
         t.descriptor["sig"] = t.keys.sign(t.package);
       },
       "[更新] 失败: 包内没有 zar_vo.app", 1, true},
      {"pkg_extension", [](auto& t) { t.descriptor["url"] = "http://dl.zarvo.test/r/zarvo.pkg"; },
       "[更新] 失败: 不支持的安装包格式", 1, true},
      {"not_a_zip",
       [](auto& t) {
         t.package = "plain text, not an archive";
         t.descriptor["sha256"] = Updater::sha256(t.package);
         t.descriptor["sig"] = t.keys.sign(t.package);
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
  descriptor["sha256"] = Updater::sha256(package);
  descriptor["sig"] = keys.sign(package);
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
  LatestRelease r{"2", "http://localhost/p.zip", "", {}, {}};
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
