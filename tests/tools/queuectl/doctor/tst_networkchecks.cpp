#include "tools/queuectl/doctor/networkchecks.h"

#include <QtTest>

using namespace Qt::StringLiterals;

class TestNetworkChecks : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void entries_data();
    void entries();
    void severalEntries();
    void proxies_data();
    void proxies();
};

void TestNetworkChecks::initTestCase()
{
    qputenv("LC_ALL", "C");
}

void TestNetworkChecks::entries_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("fault");
    const QString scheme = u"an entry has no scheme"_s;
    const QString star = u"write a domain without the star, .shop.example for all its hosts"_s;
    const QString network = u"it is not a network as libcurl reads it, such as 10.0.0.0/8"_s;
    const QString path = u"an entry has no path"_s;
    const QString port = u"an entry has no port"_s;
    const QString name = u"it is not a host name"_s;
    // clang-format off
    QTest::newRow("name")             << u"shop"_s                  << u""_s;
    QTest::newRow("domain")           << u".Shop.Example"_s         << u""_s;
    QTest::newRow("trailing point")   << u"shop.example."_s         << u""_s;
    QTest::newRow("underscore")       << u"my_service"_s            << u""_s;
    QTest::newRow("everything")       << u"*"_s                     << u""_s;
    QTest::newRow("address")          << u"10.1.2.3"_s              << u""_s;
    QTest::newRow("network")          << u"10.0.0.0/8"_s            << u""_s;
    QTest::newRow("one host")         << u"10.1.2.3/32"_s           << u""_s;
    QTest::newRow("IPv6")             << u"2001:db8::1"_s           << u""_s;
    QTest::newRow("punycode")         << u"xn--80aa2a3aa.xn--p1ai"_s << u""_s;

    QTest::newRow("scheme")           << u"http://shop.example"_s   << scheme;
    QTest::newRow("scheme and port")  << u"https://10.1.2.3:443"_s  << scheme;
    QTest::newRow("port")             << u"shop.example:8080"_s     << port;
    QTest::newRow("port of address")  << u"10.1.2.3:8080"_s         << port;
    QTest::newRow("path")             << u"shop.example/api"_s      << path;
    QTest::newRow("slash")            << u"shop.example/"_s         << path;
    QTest::newRow("star")             << u"*.shop.example"_s        << star;
    QTest::newRow("star at the end")  << u"shop.*"_s                << star;
    QTest::newRow("star in address")  << u"10.1.*"_s                << star;
    QTest::newRow("too many bits")    << u"10.0.0.0/33"_s           << network;
    QTest::newRow("no bits")          << u"10.0.0.0/"_s             << network;
    QTest::newRow("every address")    << u"0.0.0.0/0"_s             << network;
    QTest::newRow("bits of letters")  << u"10.0.0.0/x"_s            << network;
    QTest::newRow("mask")             << u"10.0.0.0/255.0.0.0"_s    << network;
    QTest::newRow("brackets")         << u"[2001:db8::1]"_s         << u"an IPv6 address has no brackets here"_s;
    QTest::newRow("Cyrillic")         << u"касса.рф"_s              << u"write it as xn--80aa2a3aa.xn--p1ai"_s;
    QTest::newRow("two points")       << u"shop..example"_s         << name;
    QTest::newRow("points alone")     << u"..."_s                   << name;
    QTest::newRow("semicolon")        << u"shop;other"_s            << name;
    // clang-format on
}

void TestNetworkChecks::entries()
{
    QFETCH(QString, entry);
    QFETCH(QString, fault);
    const QStringList expected =
        fault.isEmpty()
            ? QStringList()
            : QStringList{u"network:noProxy: '%1' matches no host: %2"_s.arg(entry, fault)};
    QCOMPARE(queuectl::noProxyFaults(entry), expected);
}

void TestNetworkChecks::severalEntries()
{
    QCOMPARE(queuectl::noProxyFaults(QString()), QStringList());
    QCOMPARE(queuectl::noProxyFaults(u" shop, 10.0.0.0/8 other,,till "_s), QStringList());
    const QStringList faults =
        queuectl::noProxyFaults(u"shop, *, http://till:hidden@other, 10.1.2.3:1"_s);
    QCOMPARE(faults.size(), 3);
    QVERIFY(faults.at(0).contains(u"'*' matches no host: * is allowed only as the single entry"));
    QVERIFY(faults.at(1).contains(u"'http://***@other'"));
    QVERIFY(faults.at(2).contains(u"'10.1.2.3:1'"));
}

void TestNetworkChecks::proxies_data()
{
    QTest::addColumn<QString>("proxy");
    QTest::addColumn<QString>("fault");
    const QString sign =
        u"the user or the password holds a character that must be written as a code"_s;
    const auto unusable = [](const QString &shown) {
        return u"'%1' is not the address of a proxy"_s.arg(shown);
    };
    // clang-format off
    QTest::newRow("none")             << u""_s                                     << u""_s;
    QTest::newRow("bare")             << u"proxy.example:3128"_s                   << u""_s;
    QTest::newRow("HTTP")             << u"http://proxy.example:3128/"_s           << u""_s;
    QTest::newRow("HTTPS")            << u"https://proxy.example"_s                << u""_s;
    QTest::newRow("SOCKS")            << u"socks5h://till:hidden@10.1.2.3:1080"_s  << u""_s;
    QTest::newRow("IPv6")             << u"http://[2001:db8::1]:3128"_s            << u""_s;
    QTest::newRow("escaped sign")     << u"http://till:hid%40den@proxy.example"_s  << u""_s;
    QTest::newRow("colon")            << u"http://till:hid:den@proxy.example"_s    << u""_s;
    QTest::newRow("sign in password") << u"http://till:hid@den@proxy.example:1"_s  << sign;
    QTest::newRow("sign in the user") << u"till@shop:hidden@proxy.example:1"_s     << sign;
    QTest::newRow("slash")            << u"http://till:1/hidden@proxy.example:1"_s << sign;
    QTest::newRow("question mark")    << u"http://till:1?hidden@proxy.example:1"_s << sign;
    QTest::newRow("number sign")      << u"http://till:1#hidden@proxy.example:1"_s << sign;
    QTest::newRow("port too high")    << u"http://till:hidden@proxy.example:99999"_s << unusable(u"http://***@proxy.example:99999"_s);
    QTest::newRow("another scheme")   << u"ftp://proxy.example"_s                  << unusable(u"ftp://proxy.example"_s);
    QTest::newRow("a blank")          << u"http://proxy example"_s                 << unusable(u"http://proxy example"_s);
    QTest::newRow("no host")          << u"http://"_s                              << unusable(u"http://"_s);
    // clang-format on
}

void TestNetworkChecks::proxies()
{
    QFETCH(QString, proxy);
    QFETCH(QString, fault);
    const QString found = queuectl::proxyFault(proxy);
    QVERIFY2(found.isEmpty() == fault.isEmpty() && found.contains(fault), qPrintable(found));
    QVERIFY2(!found.contains(u"hid"), qPrintable(found));
}

QTEST_GUILESS_MAIN(TestNetworkChecks)
#include "tst_networkchecks.moc"
