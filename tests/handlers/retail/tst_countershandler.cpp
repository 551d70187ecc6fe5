#include "handlers/retail/countershandler.h"
#include "tests/handlers/support/delivery.h"
#include "tests/support/fakerestclient.h"
#include "tests/support/logcapture.h"
#include "tests/support/vtable.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

const QString opening = u"INFO Отправка сообщения 7"_s;
const QString asking = u"INFO Проверка существования операции"_s;

QString message(const QString &operation = u"{\"operationId\":\"op-1\"}"_s,
                const QString &url = u"https://counters.test:81/v2/change?x=1"_s)
{
    const QJsonObject body{{u"url"_s, url},
                           {u"user"_s, u"till"_s},
                           {u"password"_s, u"p w"_s},
                           {u"message"_s, operation},
                           {u"headers"_s, QJsonObject{{u"X"_s, u"1"_s}}},
                           {u"timeout"_s, 3}};
    return QString::fromUtf8(QJsonDocument(body).toJson());
}

QString failed(const http::Response &response)
{
    return u"ERROR Ошибка при отправке сообщения: "_s + response.errorText.ru();
}

} // namespace

class TestCountersHandler : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void requests();
    void outcome_data();
    void outcome();
    void question_data();
    void question();
    void withoutCredentials();
    void unreadableAddress();
    void questionIsVirtual();
    void operationsKeepTheirPlaces();
};

void TestCountersHandler::requests()
{
    FakeRestClient net({reply(400), json(200, {{u"result"_s, true}})});
    QVERIFY(deliver(u"counterchange"_s, message()));
    QCOMPARE(net.steps(),
             (QStringList{
                 u"setTimeout 10"_s, u"POST https://till:p%20w@counters.test:81/v2/change?x=1"_s,
                 u"setTimeout 10"_s,
                 u"GET https://till:p%20w@counters.test:81/v1/operations/op-1/exists?x=1"_s}));
    QCOMPARE(net.requestAt(0).body, "{\"operationId\":\"op-1\"}");
    for (const FakeRestClient::Request &made : net.requests()) {
        QCOMPARE(made.headers, (QMap<QString, QString>{
                                   {u"Content-Type"_s, u"application/json; charset=UTF-8"_s}}));
        QVERIFY(made.logger);
    }
}

void TestCountersHandler::outcome_data()
{
    QTest::addColumn<Script>("script");
    QTest::addColumn<bool>("finished");
    QTest::addColumn<QStringList>("lines");

    const http::Response refused = reply(400, "{\"error\":1}");
    const auto exists = [](const QJsonValue &value) {
        return json(200, {{u"result"_s, value}});
    };
    const QStringList kept{asking, failed(refused)};
    // clang-format off
    QTest::newRow("200")                      << Script{reply(200)} << true << QStringList();
    QTest::newRow("201")                      << Script{reply(201, "{\"result\":false}")} << true << QStringList();
    QTest::newRow("400, it exists")           << Script{refused, exists(true)} << true << QStringList{asking};
    QTest::newRow("418, it exists")           << Script{reply(418), exists(true)} << true << QStringList{asking};
    QTest::newRow("400, it does not exist")   << Script{refused, exists(false)} << false << kept;
    QTest::newRow("400, exists as a text")    << Script{refused, exists(u"true"_s)} << false << kept;
    QTest::newRow("400, exists as a number")  << Script{refused, exists(1)} << false << kept;
    QTest::newRow("400, no result")           << Script{refused, reply(200, "{}")} << false << kept;
    QTest::newRow("400, not JSON")            << Script{refused, reply(200, "true")} << false << kept;
    QTest::newRow("400, question refused")    << Script{refused, json(404, {{u"result"_s, true}})} << false << kept;
    QTest::newRow("400, question lost")       << Script{refused, noConnection()} << false << kept;
    QTest::newRow("401: not asked")           << Script{reply(401)} << false << QStringList{failed(reply(401))};
    QTest::newRow("409: not asked")           << Script{reply(409)} << false << QStringList{failed(reply(409))};
    QTest::newRow("500: not asked")           << Script{reply(500)} << false << QStringList{failed(reply(500))};
    QTest::newRow("no connection")            << Script{noConnection()} << false << QStringList{failed(noConnection())};
    QTest::newRow("no answer in time")        << Script{timeout()} << false << QStringList{failed(timeout())};
    // clang-format on
}

void TestCountersHandler::outcome()
{
    QFETCH(Script, script);
    QFETCH(bool, finished);
    QFETCH(QStringList, lines);
    const LogCapture log(u"counterchange"_s);
    FakeRestClient net(script);
    QCOMPARE(deliver(u"counterchange"_s, message()), finished);
    QCOMPARE(log.lines(), QStringList{opening} + lines);
}

void TestCountersHandler::question_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("path");
    QTest::newRow("an id") << u"{\"operationId\":\"5a-b\"}"_s << u"/v1/operations/5a-b/exists"_s;
    QTest::newRow("no id") << u"{}"_s << u"/v1/operations//exists"_s;
    QTest::newRow("a number is not a text")
        << u"{\"operationId\":5}"_s << u"/v1/operations//exists"_s;
    QTest::newRow("an id deeper down")
        << u"{\"a\":{\"operationId\":\"5\"}}"_s << u"/v1/operations//exists"_s;
    QTest::newRow("not JSON") << u"op-1"_s << u"/v1/operations//exists"_s;
    QTest::newRow("odd signs") << u"{\"operationId\":\"a/b?c%41 d\"}"_s
                               << u"/v1/operations/a%2Fb%3Fc%2541%20d/exists"_s;
    QTest::newRow("letters") << u"{\"operationId\":\"ж\"}"_s << u"/v1/operations/%D0%B6/exists"_s;
}

void TestCountersHandler::question()
{
    QFETCH(QString, operation);
    QFETCH(QString, path);
    FakeRestClient net({reply(400), json(200, {{u"result"_s, true}})});
    QVERIFY(deliver(u"counterchange"_s, message(operation, u"http://counters.test/deep/er/"_s)));
    QCOMPARE(QString::fromLatin1(net.requestAt(1).url.toEncoded()),
             u"http://till:p%20w@counters.test"_s + path);
}

void TestCountersHandler::withoutCredentials()
{
    FakeRestClient net({reply(200)});
    QVERIFY(deliver(u"counterchange"_s, u"{\"url\":\"http://counters.test/a\"}"_s));
    QCOMPARE(net.transcript(), QStringList{u"POST http://counters.test/a"_s});
}

/// The value must not turn the address into that of another server.
void TestCountersHandler::unreadableAddress()
{
    FakeRestClient net({noConnection()});
    QVERIFY(!deliver(u"counterchange"_s, message(u"{}"_s, u"https://counters.test:99999/a"_s)));
    QVERIFY(net.lastRequest().url.errorString().contains(u"https://counters.test:99999/a"));
}

void TestCountersHandler::questionIsVirtual()
{
    struct Recording : CountersHandler
    {
        bool operationExists(const QUrl &url, const QString &operationId) override
        {
            seen = url.toString() + u' ' + operationId;
            return true;
        }
        QString seen;
    } handler;
    FakeRestClient net({reply(400)});
    Message message;
    message.body = {{u"url"_s, u"http://counters.test/a"_s},
                    {u"message"_s, u"{\"operationId\":\"7\"}"_s}};
    QVERIFY(handler.sendMessage(message));
    QCOMPARE(handler.seen, u"http://counters.test/a 7"_s);
}

void TestCountersHandler::operationsKeepTheirPlaces()
{
    QCOMPARE(slotOf(&CountersHandler::sendMessage), 5);
    QCOMPARE(slotOf(&CountersHandler::operationExists), 9);
}

QTEST_GUILESS_MAIN(TestCountersHandler)
#include "tst_countershandler.moc"
