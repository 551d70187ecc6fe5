#include "shared/net/addressfault.h"

#include <QTest>
#include <QUrl>

using namespace Qt::StringLiterals;

class TestAddressFault : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void addresses_data();
    void addresses();
    void noAddress();
    void masks_data();
    void masks();
    void showsAnAddress();
};

void TestAddressFault::addresses_data()
{
    QTest::addColumn<QString>("written");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("reason");
    const QString port = u"порт должен быть числом от 1 до 65535"_s;
    const QString scheme = u"адрес должен начинаться с http:// или https://"_s;
    const QString blank = u"перед адресом пробел"_s;
    const QString noHost = u"нет имени сервера"_s;
    const QString host = u"недопустимое имя сервера"_s;
    const QString at = u"знак @ в имени или пароле пишется как %40"_s;
    const auto same = [](const char *name, const QString &written, const QString &reason) {
        QTest::newRow(name) << written << written << reason;
    };
    const auto row = [](const char *name, const QString &written, const QString &shown,
                        const QString &reason) {
        QTest::newRow(name) << written << shown << reason;
    };
    // clang-format off
    same("good",                u"http://service.test/a"_s,        {});
    same("good, with TLS",      u"HTTPS://service.test:65535"_s,   {});
    same("underscore",          u"http://my_service/"_s,           {});
    same("Cyrillic",            u"http://касса.рф/чек"_s,          {});
    same("port too high",       u"http://service.test:65536/a"_s,  port);
    same("port of letters",     u"https://service.test:abc/"_s,    port);
    same("port below zero",     u"http://service.test:-1/"_s,      port);
    same("port zero",           u"http://service.test:0/"_s,       port);
    same("ftp",                 u"ftp://service.test/file"_s,      scheme);
    same("file",                u"file:///etc/hostname"_s,         scheme);
    same("misspelled",          u"htp://service.test/"_s,          scheme);
    same("no colon",            u"http//service.test/"_s,          scheme);
    same("strange scheme",      u"ht!tp://service.test/"_s,        scheme);
    same("no scheme",           u"service.test/path"_s,            scheme);
    same("no scheme, a port",   u"service.test:80/path"_s,         scheme);
    same("slashes only",        u"//service.test/"_s,              scheme);
    same("slashes, a port",     u"//service.test:99999"_s,         scheme);
    row("slashes, a blank",     u"//service test?a"_s,             u"//service test?***"_s, scheme);
    row("slashes, account",     u"//till:hidden@service.test:99999/a"_s, u"***@service.test:99999/a"_s, scheme);
    same("colon first",         u"://service.test"_s,              scheme);
    row("line feed in front",   u"\rhttp://service.test/"_s,       u"%0Dhttp://service.test/"_s, blank);
    same("words",               u"не адрес"_s,                     scheme);
    same("leading blank",       u" http://service.test/"_s,        blank);
    row("leading tab",          u"\thttp://service.test/"_s,       u"%09http://service.test/"_s, blank);
    row("leading line end",     u"\nhttp://service.test/"_s,       u"%0Ahttp://service.test/"_s, blank);
    same("no host",             u"http:///path"_s,                 noHost);
    same("scheme alone",        u"http:"_s,                        noHost);
    same("scheme and slashes",  u"https://"_s,                     noHost);
    same("blank in the host",   u"http://service test/"_s,         host);
    same("trailing blank",      u"http://service.test /"_s,        host);
    same("two points",          u"http://service..test/"_s,        host);
    same("open bracket",        u"http://[::1/"_s,                 host);
    same("no IPv6",             u"http://[service]/"_s,            host);
    row("backslash",            u"http://service\\path"_s,         u"service%5Cpath"_s, host);
    row("query",                u"http://service.test:99999/?token=hidden"_s, u"http://service.test:99999/?***"_s, port);
    row("account",              u"http://till:hidden@service.test:99999/"_s, u"http://***@service.test:99999/"_s, port);
    row("account, no scheme",   u"till:hidden@service.test/"_s,    u"***@service.test/"_s, scheme);
    row("unescaped sign",       u"http://till:hid@den@service.test/"_s, u"http://***@service.test/"_s, at);
    row("unescaped slash",      u"http://till:hid/den@service.test/"_s, u"http://***@service.test/"_s, port);
    row("quotes",               u"http://till:a\"; hidden@service.test:99999/"_s, u"http://***@service.test:99999/"_s, port);
    // clang-format on
}

void TestAddressFault::addresses()
{
    QFETCH(QString, written);
    QFETCH(QString, shown);
    QFETCH(QString, reason);
    const QString expected =
        reason.isEmpty() ? QString() : u"Недопустимый адрес запроса '%1': %2"_s.arg(shown, reason);
    for (const QUrl &url : {QUrl(written), QUrl(written, QUrl::TolerantMode)})
        QCOMPARE(addressFault(url).ru(), expected);
}

void TestAddressFault::noAddress()
{
    QCOMPARE(addressFault(QUrl()).ru(), u"Не указан адрес запроса"_s);
    QCOMPARE(addressFault(QUrl(u""_s)).ru(), u"Не указан адрес запроса"_s);
    // One that has been put together from its parts.
    QUrl url;
    url.setScheme(u"1http"_s);
    QCOMPARE(addressFault(url).ru(),
             u"Недопустимый адрес запроса '1http': адрес должен начинаться с http:// или "
             "https://"_s);
}

void TestAddressFault::masks_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    // clang-format off
    QTest::newRow("nothing to hide")    << u"http://a.test:80/b/c"_s               << u"http://a.test:80/b/c"_s;
    QTest::newRow("query")              << u"http://a.test/b?c=hidden#hidden"_s    << u"http://a.test/b?***"_s;
    QTest::newRow("fragment")           << u"http://a.test/b#hidden"_s             << u"http://a.test/b#***"_s;
    QTest::newRow("empty query")        << u"http://a.test/b?"_s                   << u"http://a.test/b?"_s;
    QTest::newRow("account")            << u"http://hidden@a.test/b?hidden"_s      << u"http://***@a.test/b?***"_s;
    QTest::newRow("sign in it")         << u"http://till:hid@den@a.test/"_s        << u"http://***@a.test/"_s;
    QTest::newRow("question mark in it") << u"http://till:hid?den@a.test/"_s       << u"http://***"_s;
    QTest::newRow("sign in the query")  << u"http://a.test/?hidden@b&hidden=1"_s   << u"http://***"_s;
    QTest::newRow("without a scheme")   << u"till:hidden@a.test"_s                 << u"***@a.test"_s;
    QTest::newRow("scheme in it")       << u"till:hidden://@a.test"_s              << u"till:hidden://***@a.test"_s;
    QTest::newRow("control signs")      << u"http://a\nb\u0001"_s                  << u"http://a.b."_s;
    QTest::newRow("long")               << u"http://"_s + QString(500, u'a')       << u"http://"_s + QString(193, u'a') + u'…';
    // clang-format on
}

void TestAddressFault::masks()
{
    QFETCH(QString, text);
    QTEST(maskedAddress(text), "shown");
}

void TestAddressFault::showsAnAddress()
{
    QCOMPARE(shownAddress(QUrl(u"http://till:hidden@a.test:80/b?c=d"_s)),
             u"http://till@a.test:80/b?c=d"_s);
    QCOMPARE(shownAddress(QUrl(u"http://till:hidden@a.test:99999/b?c=hidden"_s)),
             u"http://***@a.test:99999/b?***"_s);
    QCOMPARE(shownAddress(QUrl(u"http://a b.test"_s)), u"http://a b.test"_s);
    QCOMPARE(shownAddress(QUrl()), QString());
}

QTEST_GUILESS_MAIN(TestAddressFault)
#include "tst_addressfault.moc"
