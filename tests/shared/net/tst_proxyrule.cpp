#include "shared/net/proxyrule.h"

#include <QTest>

using namespace Qt::StringLiterals;

class TestProxyRule : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void hostsWithoutProxy_data();
    void hostsWithoutProxy();
    void names_data();
    void names();
    void usableProxies_data();
    void usableProxies();
    void proxyOfAnExchange();
};

/// Requests through libcurl have other tests; these are hosts that this machine does not have.
void TestProxyRule::hostsWithoutProxy_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("noProxy");
    QTest::addColumn<bool>("isDirect");
    // clang-format off
    QTest::newRow("not a list")       << u"service.test"_s   << u""_s                 << false;
    QTest::newRow("no host")          << u""_s               << u"*"_s                << false;
    QTest::newRow("name")             << u"service.test"_s   << u"service.test"_s     << true;
    QTest::newRow("domain")           << u"a.b.test"_s       << u"b.test"_s           << true;
    QTest::newRow("another name")     << u"myservice.test"_s << u"service.test"_s     << false;
    QTest::newRow("all")              << u"service.test"_s   << u"*"_s                << true;
    QTest::newRow("all among others") << u"service.test"_s   << u"a, *"_s             << false;
    QTest::newRow("address")          << u"192.0.2.7"_s      << u"192.0.2.7"_s        << true;
    QTest::newRow("network")          << u"192.0.2.7"_s      << u"192.0.2.0/24"_s     << true;
    QTest::newRow("smaller network")  << u"192.0.2.7"_s      << u"192.0.2.0/30"_s     << false;
    QTest::newRow("IPv6")             << u"2001:db8::1"_s    << u"2001:db8::1"_s      << true;
    QTest::newRow("another IPv6")     << u"2001:db8::2"_s    << u"2001:db8::1"_s      << false;
    QTest::newRow("Cyrillic")         << u"касса.рф"_s       << u"xn--80aa2a3aa.xn--p1ai"_s << true;
    // clang-format on
}

void TestProxyRule::hostsWithoutProxy()
{
    QFETCH(QString, host);
    QFETCH(QString, noProxy);
    QTEST(isReachedDirectly(host, noProxy), "isDirect");
}

void TestProxyRule::names_data()
{
    QTest::addColumn<QString>("proxy");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("isHttp");
    // clang-format off
    QTest::newRow("none")            << u""_s                                << u""_s                << false;
    QTest::newRow("bare")            << u"proxy.test:3128"_s                 << u"proxy.test:3128"_s << true;
    QTest::newRow("without a port")  << u"proxy.test"_s                      << u"proxy.test:1080"_s << true;
    QTest::newRow("with a scheme")   << u"http://proxy.test:3128/"_s         << u"proxy.test:3128"_s << true;
    QTest::newRow("HTTPS")           << u"https://proxy.test"_s              << u"proxy.test:443"_s  << true;
    QTest::newRow("SOCKS")           << u"socks5h://proxy.test"_s            << u"proxy.test:1080"_s << false;
    QTest::newRow("IPv6")            << u"http://[::1]"_s                    << u"[::1]:1080"_s      << true;
    QTest::newRow("IPv6 and a port") << u"http://[::1]:3128"_s               << u"[::1]:3128"_s      << true;
    QTest::newRow("without a name")  << u"http:///"_s                        << u":1080"_s           << true;
    QTest::newRow("account")         << u"http://till:hidden@proxy.test:1"_s << u"proxy.test:1"_s    << true;
    QTest::newRow("bare account")    << u"till:hidden@proxy.test:1"_s        << u"proxy.test:1"_s    << true;
    QTest::newRow("strange account") << u"http://till:h/@:id#d?en@proxy.test:1"_s << u"proxy.test:1"_s << true;
    // clang-format on
}

void TestProxyRule::names()
{
    QFETCH(QString, proxy);
    QTEST(proxyName(proxy), "name");
    QTEST(isHttpProxy(proxy), "isHttp");
}

void TestProxyRule::usableProxies_data()
{
    QTest::addColumn<QString>("proxy");
    QTest::addColumn<bool>("isUsable");
    // clang-format off
    QTest::newRow("bare")             << u"proxy.test:3128"_s                 << true;
    QTest::newRow("named like one")   << u"ftp.proxy.test:3128"_s             << true;
    QTest::newRow("HTTP")             << u"http://proxy.test:3128/"_s         << true;
    QTest::newRow("in capitals")      << u"HTTPS://proxy.test"_s              << true;
    QTest::newRow("SOCKS")            << u"socks5h://till:a@proxy.test:1"_s   << true;
    QTest::newRow("account")          << u"http://till:a%40b@proxy.test:1"_s  << true;
    QTest::newRow("another scheme")   << u"ftp://proxy.test:3128"_s           << false;
    QTest::newRow("no such port")     << u"http://proxy.test:99999"_s         << false;
    QTest::newRow("a blank")          << u"http://proxy .test"_s              << false;
    QTest::newRow("unescaped sign")   << u"http://till:a@b@proxy.test:1"_s    << false;
    QTest::newRow("nothing")          << u""_s                                << false;
    // clang-format on
}

void TestProxyRule::usableProxies()
{
    QFETCH(QString, proxy);
    QTEST(isUsableProxy(proxy), "isUsable");
}

void TestProxyRule::proxyOfAnExchange()
{
    const QString proxy = u"http://till:hidden@proxy.test:3128"_s;
    const QString host = u"service.test"_s;
    QCOMPARE(proxyInUse(host, QString(), QString()), QString());
    QCOMPARE(proxyInUse(host, proxy, QString()), u"proxy.test:3128"_s);
    QCOMPARE(proxyInUse(host, proxy, u"other.test"_s), u"proxy.test:3128"_s);
    QCOMPARE(proxyInUse(host, proxy, u"test"_s), QString());
    QCOMPARE(proxyInUse(QString(), proxy, u"*"_s), u"proxy.test:3128"_s);
}

QTEST_GUILESS_MAIN(TestProxyRule)
#include "tst_proxyrule.moc"
