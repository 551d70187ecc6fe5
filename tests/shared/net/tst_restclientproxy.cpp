#include "rig/loopbackserver.h"
#include "shared/net/restclient.h"
#include "tests/shared/net/restclientrequests.h"
#include "tests/support/testsettings.h"

#include <QNetworkReply>
#include <QTest>

using namespace Qt::StringLiterals;
using rig::LoopbackServer;
using Reply = LoopbackServer::Reply;

Q_DECLARE_METATYPE(LoopbackServer::Reply)

/// Requests through a proxy.
class TestRestClientProxy : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void proxyFromTheSettingsOnly();
    void hostsWithoutProxy_data();
    void hostsWithoutProxy();
    void tunnelIsAskedForByName();
    void proxyFailures_data();
    void proxyFailures();
    void proxyStatusOfAServer();
    void unusableProxies_data();
    void unusableProxies();
};

void TestRestClientProxy::proxyFromTheSettingsOnly()
{
    LoopbackServer proxy;
    LoopbackServer server;
    const QString proxyAddress = u"http://user:secret@127.0.0.1:%1"_s.arg(proxy.port());
    const auto environment = qScopeGuard([] {
        for (const char *name : {"http_proxy", "ALL_PROXY", "no_proxy"})
            qunsetenv(name);
    });
    qputenv("http_proxy", proxyAddress.toUtf8());
    qputenv("ALL_PROXY", proxyAddress.toUtf8());
    qputenv("no_proxy", "*");
    RestClient client;

    client.get(server.url(u"/direct"_s), {}, noHeaders);
    QCOMPARE(server.requests().size(), 1);
    QCOMPARE(proxy.connectionCount(), 0);

    TestSettings settings(u"[network]\nproxy = %1\n"_s.arg(proxyAddress));
    client.get(server.url(u"/proxied"_s), {}, noHeaders);
    QCOMPARE(server.requests().size(), 1);
    QCOMPARE(proxy.requests().size(), 1);
    QCOMPARE(proxy.requests().constFirst().target, server.url(u"/proxied"_s).toEncoded());
    QCOMPARE(proxy.requests().constFirst().header("Proxy-Authorization"),
             "Basic " + QByteArray("user:secret").toBase64());
}

void TestRestClientProxy::hostsWithoutProxy_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("noProxy");
    QTest::addColumn<bool>("isDirect");
    const QString address = u"127.0.0.1"_s;
    const QString name = u"till.localhost"_s;
    // clang-format off
    QTest::newRow("the address")           << address << u"127.0.0.1"_s             << true;
    QTest::newRow("among others")          << address << u"other.test, 127.0.0.1"_s << true;
    QTest::newRow("after a blank")         << address << u"other.test 127.0.0.1"_s  << true;
    QTest::newRow("its network")           << address << u"10.0.0.0/8,127.0.0.0/8"_s << true;
    QTest::newRow("another network")       << address << u"127.0.0.64/26"_s         << false;
    QTest::newRow("everything")            << address << u"*"_s                     << true;
    QTest::newRow("with the port")         << address << u"127.0.0.1:%1"_s          << false;
    QTest::newRow("the end of an address") << address << u"0.0.1"_s                 << false;
    QTest::newRow("the name")              << name    << u"Till.LocalHost"_s        << true;
    QTest::newRow("its domain")            << name    << u"localhost"_s             << true;
    QTest::newRow("with a point")          << name    << u".localhost"_s            << true;
    QTest::newRow("the end of a name")     << name    << u"ost"_s                   << false;
    QTest::newRow("with a star")           << name    << u"*.localhost"_s           << false;
    QTest::newRow("nothing")               << name    << u""_s                      << false;
    // clang-format on
}

void TestRestClientProxy::hostsWithoutProxy()
{
    QFETCH(QString, host);
    QFETCH(QString, noProxy);
    QFETCH(bool, isDirect);
    LoopbackServer proxy;
    LoopbackServer server;
    if (noProxy.contains(u"%1"))
        noProxy = noProxy.arg(server.port());
    const TestSettings settings(u"[network]\nproxy = http://127.0.0.1:%1\nnoProxy = %2\n"_s.arg(
        QString::number(proxy.port()), noProxy));
    QUrl url = server.url(u"/"_s);
    url.setHost(host);
    RestClient client;
    client.get(url, {}, noHeaders);
    QCOMPARE(client.errorText().ru(), QString());
    QCOMPARE(server.requests().size(), isDirect ? 1 : 0);
    QCOMPARE(proxy.requests().size(), isDirect ? 0 : 1);
}

/// The proxy sees the headers of a request only when it forwards the request itself.
void TestRestClientProxy::tunnelIsAskedForByName()
{
    LoopbackServer proxy;
    proxy.play({LoopbackServer::answer(502)});
    const TestSettings settings(u"[network]\nproxy = 127.0.0.1:%1\n"_s.arg(proxy.port()));
    RestClient().post(QUrl(u"https://service.test/"_s), QByteArray("x"), {{u"X-Key"_s, u"k"_s}});
    const auto request = proxy.requests().constFirst();
    QCOMPARE(request.verb, "CONNECT");
    QCOMPARE(request.header("User-Agent"), "queue/" QUEUE_VERSION);
    QVERIFY(request.headerValues("X-Key").isEmpty());
}

void TestRestClientProxy::proxyFailures_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<LoopbackServer::Reply>("reply");
    QTest::addColumn<int>("errorCode");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("isNetworkError");
    QTest::addColumn<QString>("text");
    const QString plain = u"http://service.test/"_s;
    const QString secure = u"https://service.test/"_s;
    const Reply denied =
        LoopbackServer::answer(407, "denied", "Proxy-Authenticate: Basic realm=\"a\"\r\n");
    const Reply unreachable = LoopbackServer::answer(502);
    const Reply forbidden = LoopbackServer::answer(403);
    const Reply closed = LoopbackServer::raw("").closing();
    const Reply reset = LoopbackServer::raw("").resetting();
    const QString name = u"Прокси-сервер %1 не принял имя и пароль (код состояния 407)"_s;
    const QString bad = u"Прокси-сервер %1 не соединил с сервером service.test (%2)"_s;
    const QString ended =
        u"Сервер service.test (через прокси-сервер %1) закрыл соединение до конца ответа"_s;
    const QString mute = u"Сервер service.test (через прокси-сервер %1) не ответил за 0.2 сек."_s;
    // What follows is libcurl's.
    const QString cut = u"Прокси-сервер %1 не соединил с сервером service.test ("_s;
    const QString server = u"Сервер ответил ошибкой, код состояния HTTP 502"_s;
    // clang-format off
    QTest::newRow("plain: name refused")   << plain  << denied                    << 105 << 407 << true  << name;
    QTest::newRow("plain: server away")    << plain  << unreachable               << 499 << 502 << false << server;
    QTest::newRow("plain: closed")         << plain  << closed                    << 2   << 0   << true  << ended;
    QTest::newRow("plain: silent")         << plain  << LoopbackServer::silence() << 4   << 0   << true  << mute;
    QTest::newRow("tunnel: name refused")  << secure << denied                    << 105 << 0   << true  << name;
    QTest::newRow("tunnel: server away")   << secure << unreachable               << 102 << 0   << true  << bad.arg(u"%1"_s, u"код состояния 502"_s);
    QTest::newRow("tunnel: forbidden")     << secure << forbidden                 << 102 << 0   << true  << bad.arg(u"%1"_s, u"код состояния 403"_s);
    QTest::newRow("tunnel: closed")        << secure << closed                    << 102 << 0   << true  << cut;
    QTest::newRow("tunnel: reset")         << secure << reset                     << 102 << 0   << true  << cut;
    QTest::newRow("tunnel: silent")        << secure << LoopbackServer::silence() << 104 << 0   << true  << u"Прокси-сервер %1 не ответил за 0.2 сек."_s;
    // clang-format on
}

void TestRestClientProxy::proxyFailures()
{
    QFETCH(QString, url);
    QFETCH(Reply, reply);
    QFETCH(QString, text);
    LoopbackServer proxy;
    proxy.play({reply});
    const auto use = [](int port) {
        return u"[network]\nproxy = http://user:hidden@127.0.0.1:%1\nnoProxy = other.test\n"_s.arg(
            port);
    };
    TestSettings settings(use(proxy.port()));
    RestClient client;
    client.setTimeoutMs(reply.bytes.isEmpty() && reply.then == Reply::Then::KeepOpen ? 200 : 5000);
    client.post(QUrl(url), QByteArray("x"), noHeaders);
    const QString name = u"127.0.0.1:%1"_s.arg(proxy.port());
    const QString expected = text.contains(u"%1") ? text.arg(name) : text;
    const QString shown = client.errorText().ru();
    QVERIFY2(text.endsWith(u'(') ? shown.startsWith(expected) : shown == expected,
             qPrintable(shown));
    QTEST(client.errorCode(), "errorCode");
    QTEST(client.statusCode(), "status");
    QTEST(client.isNetworkError(), "isNetworkError");
    QCOMPARE(client.hasResponse(), !client.isNetworkError());
    // What a proxy says is not the service's answer.
    QCOMPARE(client.responseBody(), QByteArray());

    const int closedPort = LoopbackServer::unusedPort();
    settings.set(use(closedPort));
    client.post(QUrl(url), QByteArray("x"), noHeaders);
    QCOMPARE(client.errorCode(), int{QNetworkReply::ProxyConnectionRefusedError});
    QCOMPARE(client.errorText().ru(),
             u"Прокси-сервер 127.0.0.1:%1 отклонил соединение"_s.arg(closedPort));
}

/// Without a proxy, 407 is an answer like any other.
void TestRestClientProxy::proxyStatusOfAServer()
{
    LoopbackServer server;
    server.play({LoopbackServer::answer(407, "a"), LoopbackServer::answer(407, "a")});
    for (const QString &settings :
         {QString(), u"[network]\nproxy = 127.0.0.1:%1\nnoProxy = 127.0.0.1\n"_s.arg(
                         LoopbackServer::unusedPort())}) {
        const TestSettings used(settings);
        RestClient client;
        client.post(server.url(u"/"_s), QByteArray("x"), noHeaders);
        QCOMPARE(client.errorCode(), int{QNetworkReply::ProxyAuthenticationRequiredError});
        QCOMPARE(client.errorText().ru(), u"Сервер ответил ошибкой, код состояния HTTP 407"_s);
        QVERIFY(client.hasResponse());
        QCOMPARE(client.responseBody(), "a");
    }
}

void TestRestClientProxy::unusableProxies_data()
{
    QTest::addColumn<QString>("proxy");
    QTest::addColumn<QString>("shown");
    // clang-format off
    QTest::newRow("unescaped sign")  << u"http://user:hid@den@127.0.0.1:1"_s << u"127.0.0.1:1"_s;
    QTest::newRow("no such port")    << u"http://user:hidden@127.0.0.1:99999"_s << u"127.0.0.1:99999"_s;
    QTest::newRow("another scheme")  << u"ftp://user:hidden@127.0.0.1:1"_s << u"127.0.0.1:1"_s;
    QTest::newRow("a blank")         << u"http://user:hidden@127.0.0.1 :1"_s << u"127.0.0.1 :1"_s;
    // clang-format on
}

void TestRestClientProxy::unusableProxies()
{
    QFETCH(QString, proxy);
    QFETCH(QString, shown);
    const TestSettings settings(u"[network]\nproxy = %1\n"_s.arg(proxy));
    for (const QString &url : {u"http://service.test/"_s, u"https://service.test/"_s}) {
        RestClient client;
        client.post(QUrl(url), QByteArray("x"), noHeaders);
        QCOMPARE(client.errorCode(), int{QNetworkReply::ProxyNotFoundError});
        QCOMPARE(client.errorText().ru(),
                 u"Прокси-сервер %1: недопустимый адрес в network:proxy"_s.arg(shown));
    }
}

QTEST_GUILESS_MAIN(TestRestClientProxy)
#include "tst_restclientproxy.moc"
