#include "rig/loopbackserver.h"
#include "shared/net/exchangelog.h"
#include "shared/net/restclient.h"
#include "tests/shared/net/restclientrequests.h"
#include "tests/support/logcapture.h"
#include "tests/support/testsettings.h"

#include <log4qt/logmanager.h>

#include <QTest>

using namespace Qt::StringLiterals;
using rig::LoopbackServer;
using Reply = LoopbackServer::Reply;

/// What the log shows of an exchange.
class TestRestClientLog : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void logsAnExchange();
    void logsCompactly();
    void warnsOfHeadersThatAreLeftOut();
    void logsNothingAboveDebugLevel();
    void masksSecretsInTheLog();
    void cutsLongTextsInTheLog();
    void cutsManyHeaderLinesInTheLog();
    void keepsAnExchangeOnItsLines();
    void errorTextsHoldNoSecret();
};

void TestRestClientLog::logsAnExchange()
{
    LoopbackServer server;
    server.play({LoopbackServer::answer(200, "{\"ответ\": 1}\nxy", "X-Reply: b\r\n")});
    const LogCapture log(u"cardlab"_s);
    RestClient client;
    client.setLogger(Log4Qt::LogManager::logger(u"cardlab"_s));
    client.post(server.url(u"/path?a=%1"_s), object(u"a"_s, u"%1 %2"_s), {{u"X-Till"_s, u"5"_s}});

    const QStringList lines = log.lines();
    QCOMPARE(lines.size(), 2);
    QCOMPARE(
        lines.at(0),
        u"DEBUG Запрос POST %1, байт: 13; заголовки: [X-Till: 5; Content-Type: "
        u"application/json]; тело: {\"a\":\"%1 %2\"}"_s.replace(
            u"POST %1"_s, u"POST "_s + QString::fromUtf8(server.url(u"/path?a=%1"_s).toEncoded())));
    static const QRegularExpression reply(
        u"^DEBUG Ответ: 200, мс: \\d+, байт: 20; заголовки: \\[HTTP/1.1 200 Status; X-Reply: b; "
        u"Content-Length: 20\\]; тело: \\{\"ответ\": 1\\}\\\\nxy$"_s);
    QVERIFY2(reply.match(lines.at(1)).hasMatch(), qPrintable(lines.at(1)));
}

void TestRestClientLog::logsCompactly()
{
    LoopbackServer server;
    server.play({LoopbackServer::answer(200, "the body", "X-Reply: b\r\n")});
    const LogCapture log(u"cardlab"_s);
    RestClient client;
    client.setLogger(Log4Qt::LogManager::logger(u"cardlab"_s));
    client.setCompactLogs(true);
    client.post(server.url(u"/"_s), QByteArray("the request"), {{u"X-Till"_s, u"5"_s}});
    client.get(QUrl(u"http://127.0.0.1:%1/"_s.arg(LoopbackServer::unusedPort())), {}, noHeaders);

    const QString text = log.lines().join(u'\n');
    QCOMPARE(log.lines().size(), 4);
    QVERIFY2(text.contains(u"Запрос POST %1, байт: 11\n"_s.arg(server.url(u"/"_s).toString())),
             qPrintable(text));
    QVERIFY2(text.contains(QRegularExpression(u"Ответ: 200, мс: \\d+, байт: 8\n"_s)),
             qPrintable(text));
    QVERIFY2(text.contains(u"отклонил соединение"), qPrintable(text));
    for (const QString &absent : {u"the body"_s, u"the request"_s, u"X-Till"_s, u"X-Reply"_s})
        QVERIFY2(!text.contains(absent), qPrintable(absent));
}

/// Because a header that the service misses would be looked for in the log.
void TestRestClientLog::warnsOfHeadersThatAreLeftOut()
{
    LoopbackServer server;
    const LogCapture log(u"cardlab"_s);
    RestClient client;
    client.setLogger(Log4Qt::LogManager::logger(u"cardlab"_s));
    client.setCompactLogs(true);
    const auto warnings = [&log] {
        return log.lines().filter(QRegularExpression(u"^WARN"_s));
    };
    client.post(server.url(u"/"_s), QByteArray("x"),
                {{u"X-Good"_s, u"1"_s}, {u"Content-Length"_s, u"7"_s}});
    QCOMPARE(warnings(), QStringList());

    client.post(server.url(u"/"_s), QByteArray("x"), {{u"Касса"_s, u"hidden"_s}});
    client.post(server.url(u"/"_s), QByteArray("x"), {{u"Касса"_s, u"hidden"_s}});
    const QString line = u"WARN Заголовки с недопустимыми именами не отправлены (1): 'Касса'"_s;
    QCOMPARE(warnings(), (QStringList{line, line}));
    QCOMPARE(client.errorCode(), 0);

    http::Params request = params("POST", server.url(u"/"_s));
    request.headers = {{"", "hidden"},
                       {"Authorization: Bearer hidden", "1"},
                       {"Authorization Bearer hidden", "2"},
                       {"X-Key=hidden", "3"},
                       {"X-Two\r\nX-Three: hidden", "hidden"}};
    http::Part part;
    part.headers = {{"X-Part\t", "hidden"}};
    request.parts = {part};
    client.send(request);
    QCOMPARE(warnings().size(), 3);
    QCOMPARE(warnings().last(),
             u"WARN Заголовки с недопустимыми именами не отправлены (6): '', 'Authorization…', "
             "'Authorization…', 'X-Key…', 'X-Two…', 'X-Part…'"_s);

    request.headers.clear();
    for (int i = 0; i < 1000; ++i)
        request.headers.insert("X" + QByteArray(1000, '(') + QByteArray::number(i), "1");
    client.send(request);
    QVERIFY(warnings().last().contains(u"(1001): 'X(((("_s));
    QVERIFY(warnings().last().size() < 1000);
    QVERIFY(!log.lines().join(u'\n').contains(u"hidden"));

    client.setLogger(nullptr);
    client.send(request);
    QCOMPARE(warnings().size(), 4);
}

void TestRestClientLog::logsNothingAboveDebugLevel()
{
    LoopbackServer server;
    const LogCapture log(u"cardlab"_s);
    RestClient client;
    client.setLogger(Log4Qt::LogManager::logger(u"cardlab"_s));
    client.get(server.url(u"/"_s), {}, noHeaders);
    client.get(QUrl(), {}, noHeaders);
    const QStringList lines = log.lines();
    QCOMPARE(lines.size(), 4);
    for (const QString &line : lines)
        QVERIFY2(line.startsWith(u"DEBUG "), qPrintable(line));

    // As on a till.
    Log4Qt::LogManager::logger(u"cardlab"_s)->setLevel(Log4Qt::Level(Log4Qt::Level::INFO_INT));
    client.get(server.url(u"/"_s), {}, noHeaders);
    QCOMPARE(client.errorCode(), 0);
    client.setLogger(nullptr);
    client.get(server.url(u"/"_s), {}, noHeaders);
    QCOMPARE(log.lines().size(), 4);
}

void TestRestClientLog::masksSecretsInTheLog()
{
    LoopbackServer server;
    server.play({LoopbackServer::answer(
        200, "", "Set-Cookie: session=hidden\r\nx-API-key: hidden\r\nX-Open: shown\r\n")});
    const LogCapture log(u"cardlab"_s);
    RestClient client;
    client.setLogger(Log4Qt::LogManager::logger(u"cardlab"_s));
    client.setSecretHeaders({u"x-api-key"_s, u"X-Second"_s});
    QUrl url =
        server.url(u"/?login=shown&Password=hidden&access_token=hidden&Pwd=hidden&passage=shown"_s);
    url.setUserName(u"shown"_s);
    url.setPassword(u"hidden"_s);
    client.post(url, QByteArray(),
                {{u"authorization"_s, u"Bearer hidden"_s},
                 {u"Proxy-Authorization"_s, u"Basic hidden"_s},
                 {u"Cookie"_s, u"a=hidden"_s},
                 {u"X-Api-Key"_s, u"hidden"_s},
                 {u"x-second"_s, u"hidden"_s},
                 {u"X-Api-Auth-Token"_s, u"hidden"_s},
                 {u"Client-Secret"_s, u"hidden"_s},
                 {u"X-Third"_s, u"shown"_s}});
    const QString text = log.lines().join(u'\n');
    QVERIFY2(!text.contains(u"hidden"), qPrintable(text));
    for (const QString &line :
         {u"authorization: ***"_s, u"Proxy-Authorization: ***"_s, u"Cookie: ***"_s,
          u"X-Api-Key: ***"_s, u"x-second: ***"_s, u"X-Api-Auth-Token: ***"_s,
          u"Client-Secret: ***"_s, u"X-Third: shown"_s, u"Set-Cookie: ***"_s, u"x-API-key: ***"_s,
          u"X-Open: shown"_s, u"//shown:***@127.0.0.1"_s,
          u"login=shown&Password=***&access_token=***&Pwd=***&passage=shown"_s})
        QVERIFY2(text.contains(line), qPrintable(line + u" in "_s + text));
    // The mask is for the log; the server gets the values.
    QCOMPARE(server.requests().constFirst().header("X-Api-Key"), "hidden");
    QCOMPARE(server.requests().constFirst().query,
             "login=shown&Password=hidden&access_token=hidden&Pwd=hidden&passage=shown");
}

void TestRestClientLog::cutsLongTextsInTheLog()
{
    LoopbackServer server;
    const QByteArray reply = "x" + QByteArray("ы").repeated(5000);
    server.play({LoopbackServer::answer(200, reply, "X-Long: " + QByteArray(5000, 'h') + "\r\n")});
    const LogCapture log(u"cardlab"_s);
    RestClient client;
    client.setLogger(Log4Qt::LogManager::logger(u"cardlab"_s));
    client.post(server.url(u"/"_s), QByteArray(4096, 'a'), noHeaders);

    const QStringList lines = log.lines();
    QVERIFY(lines.at(0).endsWith(u"тело: "_s + QString(4096, u'a')));
    QVERIFY(lines.at(1).endsWith(u"тело: x"_s + QString(2047, u'ы') + u"… (всего байт: 10001)"_s));
    QVERIFY(lines.at(1).contains(u"hhh… (всего байт: "_s));
    QCOMPARE(client.responseBody(), reply);

    // Bytes that are in the middle of a letter all the way are no text at all.
    QCOMPARE(exchangelog::excerpt(QByteArray(5000, '\x80')), u"… (всего байт: 5000)"_s);
}

/// A server that sends header lines without end fills neither the log nor the memory.
void TestRestClientLog::cutsManyHeaderLinesInTheLog()
{
    // Newer libcurl takes no answer with more than 5,000 of them.
    constexpr int count = 4'000;
    LoopbackServer server;
    server.play({LoopbackServer::answer(200, {}, QByteArray("A: b\r\n").repeated(count)),
                 LoopbackServer::answer(200, {}, "B: last\r\n")});
    const LogCapture log(u"cardlab"_s);
    RestClient client;
    client.setLogger(Log4Qt::LogManager::logger(u"cardlab"_s));
    client.post(server.url(u"/"_s), QByteArray("{}"), noHeaders);
    client.post(server.url(u"/"_s), QByteArray("{}"), noHeaders);

    const QString line = log.lines().at(1);
    const auto total = QRegularExpression(u"; A: b.*… \\(всего байт: (\\d+)\\)\\]"_s).match(line);
    QVERIFY2(total.hasMatch(), qPrintable(line));
    QVERIFY2(total.captured(1).toInt() > count * 4, qPrintable(total.captured(1)));
    QVERIFY(line.size() < 5000);
    // Nothing is carried over to the next answer.
    QVERIFY2(log.lines().at(3).contains(u"B: last"_s), qPrintable(log.lines().at(3)));
    QVERIFY(!log.lines().at(3).contains(u"всего байт"_s));
}

void TestRestClientLog::keepsAnExchangeOnItsLines()
{
    LoopbackServer server;
    server.play({LoopbackServer::answer(200, "a\r\nb\nc\rd\te\x1b[0m")});
    const LogCapture log(u"cardlab"_s);
    RestClient client;
    client.setLogger(Log4Qt::LogManager::logger(u"cardlab"_s));
    http::Params request = params("", server.url(u"/"_s));
    http::Part part;
    part.name = "a";
    request.parts = {part, part};
    client.send(request);
    QVERIFY2(log.lines().at(0).contains(u"байт: 0, частей: 2;"), qPrintable(log.lines().at(0)));
    QVERIFY2(log.lines().at(1).endsWith(u"тело: a\\nb\\nc.d.e.[0m"), qPrintable(log.lines().at(1)));
}

void TestRestClientLog::errorTextsHoldNoSecret()
{
    RestClient client;
    const int port = LoopbackServer::unusedPort();
    client.get(QUrl(u"http://user:hidden@127.0.0.1:%1/?password=hidden"_s.arg(port)), {},
               {{u"Authorization"_s, u"hidden"_s}});
    QVERIFY(!client.errorText().ru().contains(u"hidden"));
    client.get(QUrl(u"ftp://user:hidden@127.0.0.1/?password=hidden"_s), {}, noHeaders);
    QVERIFY(client.errorText().ru().contains(u"ftp"));
    QVERIFY(!client.errorText().ru().contains(u"hidden"));
    const TestSettings settings(
        u"[network]\nproxy = http://user:hidden@127.0.0.1:%1\n"_s.arg(port));
    client.get(QUrl(u"http://service.test/"_s), {}, noHeaders);
    QVERIFY(!client.errorText().isEmpty());
    QVERIFY(!client.errorText().ru().contains(u"hidden"));
}

QTEST_GUILESS_MAIN(TestRestClientLog)
#include "tst_restclientlog.moc"
