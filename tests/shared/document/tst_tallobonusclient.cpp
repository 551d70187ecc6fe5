#include "rig/loopbackserver.h"
#include "shared/document/tallobonusclient.h"
#include "tests/support/fakerestclient.h"
#include "tests/support/logcapture.h"
#include "tests/support/vtable.h"

#include <QJsonDocument>
#include <QTest>
#include <QTimeZone>

#include <ctime>

using namespace Qt::StringLiterals;
using rig::LoopbackServer;

namespace {

using Operation = std::function<void(TalloBonusClient &)>;

const QString category = u"tallobonusclient"_s;
const QByteArray success = R"({"result":0})";

QJsonObject object(const QByteArray &text)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError)
        qFatal("%s: %s", text.constData(), qPrintable(error.errorString()));
    return document.object();
}

QList<QUrl> urls(const QStringList &texts)
{
    QList<QUrl> result;
    for (const QString &text : texts)
        result.append(QUrl(text));
    return result;
}

/// A client as a delivery sets it up.
TalloBonusClient client(const QStringList &hosts = {u"http://bonus.test"_s})
{
    TalloBonusClient result;
    result.setTimeout(180);
    result.setTerminalId(u"T-7"_s);
    result.setHosts(urls(hosts));
    result.setEndPoint(u"shop"_s);
    return result;
}

void checkAssets(TalloBonusClient &bonus)
{
    bonus.checkAssets(u"parent"_s);
}

/// "done", or which exception with which text.
QString outcomeOf(TalloBonusClient &bonus, const Operation &operation = checkAssets)
{
    try {
        operation(bonus);
    } catch (const BonusUncriticalException &error) {
        return u"uncritical: "_s + error.tr().ru();
    } catch (const BonusSystemError &error) {
        return u"error: "_s + error.tr().ru();
    }
    return u"done"_s;
}

BonusCard card()
{
    return {u"2200"_s, 12.5};
}

BonusAssetGroup assetGroup()
{
    return {u"9"_s, QDate(2026, 1, 31).startOfDay(), QDateTime(), 3};
}

SessionInfo sessionInfo()
{
    return SessionInfo(QVariantMap{{u"sessionId"_s, u"s-1"_s}, {u"cheque"_s, 42}});
}

} // namespace

Q_DECLARE_METATYPE(Operation)

class TestTalloBonusClient : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void operationsKeepTheirPlaces();
    void errorsAreOneFamily();
    void operations_data();
    void operations();
    void dates_data();
    void dates();
    void address_data();
    void address();
    void account_data();
    void account();
    void settingsHoldForOneExchange();
    void reply_data();
    void reply();
    void hosts_data();
    void hosts();
    void noHosts();
    void textsMayHoldPlaceholders();
    void hostsOnRealSockets();
};

void TestTalloBonusClient::initTestCase()
{
    // Dates are sent with the UTC offset of the till.
    qputenv("TZ", "MSK-3");
    tzset();
}

void TestTalloBonusClient::operationsKeepTheirPlaces()
{
    // clang-format off
    const QList<int> places = {
        slotOf(&TalloBonusClient::setTimeout),
        slotOf(&TalloBonusClient::setTerminalId),
        slotOf(&TalloBonusClient::setHosts),
        slotOf(&TalloBonusClient::checkAssets),
        slotOf(&TalloBonusClient::back),
        slotOf(&TalloBonusClient::add),
        slotOf(&TalloBonusClient::sub),
        slotOf(&TalloBonusClient::rollback),
        slotOf(&TalloBonusClient::commit),
        slotOf(&TalloBonusClient::setAdditionalCardStatus),
        slotOf(&TalloBonusClient::setEndPoint),
    };
    // clang-format on
    QVERIFY(places.first() >= 0);
    for (int i = 0; i < places.size(); ++i)
        QCOMPARE(places.at(i), places.first() + i);
    QCOMPARE(slotOf(&TalloBonusClient::setUser), -1);
    QCOMPARE(slotOf(&TalloBonusClient::setPassword), -1);
}

void TestTalloBonusClient::errorsAreOneFamily()
{
    QVERIFY_THROWS_EXCEPTION(BonusSystemError, throw BonusUncriticalException(u"а"_s));
    QVERIFY_THROWS_EXCEPTION(BasicException, throw BonusSystemError(u"а"_s));
    try {
        throw BonusUncriticalException(u"Карта заблокирована"_s);
    } catch (const BasicException &error) {
        QCOMPARE(error.tr().ru(), u"Карта заблокирована"_s);
        QVERIFY(dynamic_cast<const BonusSystemError *>(&error));
    }
}

void TestTalloBonusClient::operations_data()
{
    QTest::addColumn<Operation>("operation");
    QTest::addColumn<QByteArray>("body");

    // clang-format off
    QTest::newRow("checkAssets")
        << Operation([](TalloBonusClient &bonus) { bonus.checkAssets(u"p-1"_s); })
        << R"({"parentSessionId":"p-1","terminalId":"T-7"})"_ba;
    QTest::newRow("back")
        << Operation([](TalloBonusClient &bonus) { bonus.back(card(), sessionInfo(), assetGroup(), u"p-1"_s, true, false); })
        << R"({"card":{"number":"2200","amount":12.5},
               "sessionInfo":{"sessionId":"s-1","cheque":42},
               "assetGroup":{"id":"9","beginDate":"2026-01-31T00:00:00+03:00","endDate":null,"weight":3},
               "parentSessionId":"p-1","fullReturn":true,"final":false,"terminalId":"T-7"})"_ba;
    QTest::newRow("add")
        << Operation([](TalloBonusClient &bonus) { bonus.add(u"s-1"_s, card(), sessionInfo(), assetGroup(), true, false); })
        << R"({"sessionId":"s-1","card":{"number":"2200","amount":12.5},
               "sessionInfo":{"sessionId":"s-1","cheque":42},
               "assetGroup":{"id":"9","beginDate":"2026-01-31T00:00:00+03:00","endDate":null,"weight":3},
               "nonConfirm":true,"final":false,"terminalId":"T-7"})"_ba;
    QTest::newRow("sub")
        << Operation([](TalloBonusClient &bonus) { bonus.sub(u"s-1"_s, {}, {}, {}, false, true); })
        << R"({"sessionId":"s-1","card":{"number":"","amount":0},
               "sessionInfo":{"sessionId":""},
               "assetGroup":{"id":"0","beginDate":null,"endDate":null,"weight":0},
               "nonConfirm":false,"final":true,"terminalId":"T-7"})"_ba;
    QTest::newRow("rollback")
        << Operation([](TalloBonusClient &bonus) { bonus.rollback(u"s-1"_s, true, u"отмена"_s, u"till"_s); })
        << R"({"sessionId":"s-1","flag":true,"reason":"отмена","source":"till","terminalId":"T-7"})"_ba;
    QTest::newRow("commit")
        << Operation([](TalloBonusClient &bonus) { bonus.commit(u"s-1"_s, false, u""_s, u"till"_s); })
        << R"({"sessionId":"s-1","flag":false,"reason":"","source":"till","terminalId":"T-7"})"_ba;
    QTest::newRow("setAdditionalCardStatus")
        << Operation([](TalloBonusClient &bonus) { bonus.setAdditionalCardStatus(card(), u"GOLD"_s, -1); })
        << R"({"card":{"number":"2200","amount":12.5},"additionalCardStatus":"GOLD","cardStatus":-1,"terminalId":"T-7"})"_ba;
    // clang-format on
}

void TestTalloBonusClient::operations()
{
    QFETCH(Operation, operation);
    QFETCH(QByteArray, body);

    const LogCapture log(category);
    FakeRestClient net({::reply(200, success)});
    TalloBonusClient bonus = client();
    QCOMPARE(outcomeOf(bonus, operation), u"done"_s);
    QCOMPARE(net.transcript(), QStringList{u"POST http://bonus.test/shop/"_s
                                           + QString::fromLatin1(QTest::currentDataTag())});
    QCOMPARE(net.lastRequest().jsonObject(), object(body));
    QCOMPARE(log.lines(), QStringList());
}

void TestTalloBonusClient::dates_data()
{
    QTest::addColumn<QDateTime>("date");
    QTest::addColumn<QJsonValue>("sent");

    const QTime noon(12, 30, 5);
    QTest::newRow("none") << QDateTime() << QJsonValue(QJsonValue::Null);
    QTest::newRow("the till's time")
        << QDateTime(QDate(2026, 7, 1), noon) << QJsonValue(u"2026-07-01T12:30:05+03:00"_s);
    QTest::newRow("seconds since 1970")
        << QDateTime::fromSecsSinceEpoch(0) << QJsonValue(u"1970-01-01T03:00:00+03:00"_s);
    QTest::newRow("UTC") << QDateTime(QDate(2026, 7, 1), noon, QTimeZone::utc())
                         << QJsonValue(u"2026-07-01T12:30:05Z"_s);
}

void TestTalloBonusClient::dates()
{
    QFETCH(QDateTime, date);
    QFETCH(QJsonValue, sent);
    FakeRestClient net({::reply(200, success)});
    TalloBonusClient bonus = client();
    bonus.add({}, {}, {}, {u"1"_s, QDateTime(), date, 0}, false, false);
    const QJsonObject group = net.lastRequest().jsonObject().value(u"assetGroup"_s).toObject();
    QCOMPARE(group.value(u"endDate"_s), sent);
}

void TestTalloBonusClient::address_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("endPoint");
    QTest::addColumn<QString>("expected");

    // clang-format off
    QTest::newRow("plain")           << u"http://h.test"_s        << u"shop"_s      << u"http://h.test/shop/checkAssets"_s;
    QTest::newRow("port")            << u"https://h.test:8443"_s  << u"shop"_s      << u"https://h.test:8443/shop/checkAssets"_s;
    QTest::newRow("no endpoint")     << u"http://h.test"_s        << u""_s          << u"http://h.test/checkAssets"_s;
    QTest::newRow("path of the host") << u"http://h.test/api"_s   << u"shop"_s      << u"http://h.test/api/shop/checkAssets"_s;
    QTest::newRow("slashes")         << u"http://h.test/api/"_s   << u"/a/b/"_s     << u"http://h.test/api/a/b/checkAssets"_s;
    QTest::newRow("slash alone")     << u"http://h.test/"_s       << u"/"_s         << u"http://h.test/checkAssets"_s;
    QTest::newRow("query stays")     << u"http://h.test/?k=1"_s   << u"shop"_s      << u"http://h.test/shop/checkAssets?k=1"_s;
    QTest::newRow("no query from it") << u"http://h.test"_s       << u"a?b#c"_s     << u"http://h.test/a%3Fb%23c/checkAssets"_s;
    QTest::newRow("letters")         << u"http://h.test/%2Fx"_s   << u"магазин 1"_s << u"http://h.test/%2Fx/%D0%BC%D0%B0%D0%B3%D0%B0%D0%B7%D0%B8%D0%BD%201/checkAssets"_s;
    // clang-format on
}

void TestTalloBonusClient::address()
{
    QFETCH(QString, host);
    QFETCH(QString, endPoint);
    QFETCH(QString, expected);
    FakeRestClient net({::reply(200, success)});
    TalloBonusClient bonus = client({host});
    bonus.setEndPoint(endPoint);
    QCOMPARE(outcomeOf(bonus), u"done"_s);
    QCOMPARE(net.transcript(), QStringList{u"POST "_s + expected});
}

void TestTalloBonusClient::account_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("account");
    QTest::newRow("none") << QString() << QString() << QString();
    QTest::newRow("both") << u"till"_s << u"%1:x"_s << u"till:%1:x"_s;
    QTest::newRow("placeholder") << u"%2"_s << u"secret"_s << u"%2:secret"_s;
    QTest::newRow("user") << u"till"_s << QString() << u"till:"_s;
    QTest::newRow("password") << QString() << u"secret"_s << u":secret"_s;
    QTest::newRow("letters") << u"касса"_s << u"пароль"_s << u"касса:пароль"_s;
}

void TestTalloBonusClient::account()
{
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(QString, account);
    FakeRestClient net({::reply(200, success)});
    TalloBonusClient bonus = client();
    bonus.setUser(user);
    bonus.setPassword(password);
    QCOMPARE(outcomeOf(bonus), u"done"_s);
    QMap<QString, QString> expected;
    if (!account.isEmpty())
        expected.insert(u"Authorization"_s,
                        u"Basic "_s + QString::fromLatin1(account.toUtf8().toBase64()));
    QCOMPARE(net.lastRequest().headers, expected);
}

void TestTalloBonusClient::settingsHoldForOneExchange()
{
    FakeRestClient net({noConnection(), ::reply(200, success), ::reply(200, success)});
    TalloBonusClient bonus = client({u"http://a.test"_s, u"http://b.test"_s});
    QCOMPARE(outcomeOf(bonus), u"done"_s);
    QCOMPARE(net.requestAt(0).timeoutMs.value_or(-1), 180'000);
    QCOMPARE(net.requestAt(1).timeoutMs.value_or(-1), 180'000);
    QVERIFY(net.requestAt(0).logger);

    net.nextDelivery();
    bonus.setTimeout(5);
    bonus.setTerminalId(u"T-8"_s);
    bonus.setHosts(urls({u"http://c.test"_s}));
    QCOMPARE(outcomeOf(bonus), u"done"_s);
    QCOMPARE(net.lastRequest().timeoutMs.value_or(-1), 5'000);
    // The endpoint is the previous one.
    QCOMPARE(net.transcript().last(), u"POST http://c.test/shop/checkAssets"_s);
    QCOMPARE(net.lastRequest().jsonObject().value(u"terminalId"_s).toString(), u"T-8"_s);
}

void TestTalloBonusClient::reply_data()
{
    QTest::addColumn<http::Response>("answer");
    QTest::addColumn<QString>("outcome");

    const auto row = [](const char *name, int status, const QByteArray &body,
                        const QString &outcome) {
        QTest::newRow(name) << ::reply(status, body) << outcome;
    };
    const QString unreadable = u"error: Некорректный ответ сервера бонусов"_s;
    const QString refused5 = u"error: Сервер бонусов отклонил операцию, код 5"_s;
    const auto status = [](int code) {
        return u"error: Сервер ответил ошибкой, код состояния HTTP %1"_s.arg(code);
    };
    // clang-format off
    row("success",                   200, R"({"result":0})",                              u"done"_s);
    row("success, more said",        200, R"({"result":0,"message":"ok","critical":true})", u"done"_s);
    row("success, other status",     201, R"({"result":0.0})",                            u"done"_s);
    row("uncritical",                200, R"({"result":5,"critical":false,"message":"Карта заблокирована"})", u"uncritical: Карта заблокирована"_s);
    row("uncritical, no text",       200, R"({"result":5,"critical":false})",             u"uncritical: Сервер бонусов отклонил операцию, код 5"_s);
    row("uncritical, text no text",  200, R"({"result":5,"critical":false,"message":[]})", u"uncritical: Сервер бонусов отклонил операцию, код 5"_s);
    row("uncritical under 400",      400, R"({"result":5,"critical":false,"message":"Нет карты"})", u"uncritical: Нет карты"_s);
    row("uncritical under 500, no text", 500, R"({"result":5,"critical":false})",         u"uncritical: Сервер ответил ошибкой, код состояния HTTP 500"_s);
    row("critical",                  200, R"({"result":5,"critical":true,"message":"Сбой"})", u"error: Сбой"_s);
    row("no word on critical",       200, R"({"result":5,"message":"Сбой"})",             u"error: Сбой"_s);
    row("critical as text",          200, R"({"result":5,"critical":"false"})",           refused5);
    row("critical as null",          200, R"({"result":5,"critical":null})",              refused5);
    row("critical as number",        200, R"({"result":5,"critical":0})",                 refused5);
    row("below 0",                   200, R"({"result":-1,"critical":false,"message":"Сбой"})", u"error: Сбой"_s);
    row("below 0, no text",          200, R"({"result":-1,"critical":false})",            u"error: Сервер бонусов отклонил операцию, код -1"_s);
    row("result as text",            200, R"({"result":"0"})",                            unreadable);
    row("result 5 as text",          200, R"({"result":"5","critical":false})",           unreadable);
    row("result null",               200, R"({"result":null})",                           unreadable);
    row("no result",                 200, R"({"message":"Сбой"})",                        u"error: Сбой"_s);
    row("empty object",              200, "{}",                                           unreadable);
    row("empty",                     200, "",                                             unreadable);
    row("no JSON",                   200, "<html/>",                                      unreadable);
    row("list",                      200, R"([{"result":0}])",                            unreadable);
    row("cut off",                   200, R"({"result":0)",                               unreadable);
    row("0 under 500",               500, R"({"result":0})",                              status(500));
    row("0 under 302",               302, R"({"result":0})",                              status(302));
    row("text under 503",            503, R"({"message":"Закрыто"})",                     u"error: Закрыто"_s);
    row("400, no body",              400, "",                                             status(400));
    row("502, no JSON",              502, "<html/>",                                      status(502));
    // clang-format on
}

void TestTalloBonusClient::reply()
{
    QFETCH(http::Response, answer);
    QFETCH(QString, outcome);

    const LogCapture log(category);
    // The second host is not asked: any answer counts.
    FakeRestClient net({answer});
    TalloBonusClient bonus = client({u"http://a.test"_s, u"http://b.test"_s});
    QCOMPARE(outcomeOf(bonus), outcome);

    QStringList expected;
    if (outcome.startsWith(u"error: "_s))
        expected.append(u"ERROR Ошибка сервера бонусов при выполнении операции checkAssets: "_s
                        + outcome.mid(7));
    QCOMPARE(log.lines(), expected);
}

void TestTalloBonusClient::hosts_data()
{
    QTest::addColumn<Script>("script");
    QTest::addColumn<QStringList>("asked");
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<QStringList>("lines");

    const QStringList all{u"a"_s, u"b"_s, u"c"_s};
    const http::Response done = ::reply(200, success);
    const http::Response refusal = ::reply(200, R"({"result":5,"critical":false,"message":"Нет"})");
    const http::Response cutOff =
        http::Response::failed(2, tr::Tr(u"Соединение закрыто раньше времени"_s), 200);
    const auto away = [](const char16_t *host, const char16_t *text) {
        return u"WARN Сервер бонусов http://%1.test недоступен: %2"_s.arg(QString::fromUtf16(host),
                                                                          QString::fromUtf16(text));
    };
    const QString aRefused = away(u"a", u"Сервер отклонил соединение");
    const QString bTimeout = away(u"b", u"Сервер не ответил вовремя");
    const QString cCutOff = away(u"c", u"Соединение закрыто раньше времени");

    QTest::newRow("first answers") << Script{done} << all.mid(0, 1) << u"done"_s << QStringList();
    QTest::newRow("second answers")
        << Script{noConnection(), done} << all.mid(0, 2) << u"done"_s << QStringList{aRefused};
    QTest::newRow("second refuses") << Script{noConnection(), refusal} << all.mid(0, 2)
                                    << u"uncritical: Нет"_s << QStringList{aRefused};
    QTest::newRow("third answers") << Script{noConnection(), timeout(), done} << all << u"done"_s
                                   << QStringList{aRefused, bTimeout};
    QTest::newRow("none answers")
        << Script{noConnection(), timeout(), cutOff} << all
        << u"error: Соединение закрыто раньше времени"_s
        << QStringList{aRefused, bTimeout, cCutOff,
                       u"ERROR Ошибка сервера бонусов при выполнении операции checkAssets: "
                       "Соединение закрыто раньше времени"_s};
}

void TestTalloBonusClient::hosts()
{
    QFETCH(Script, script);
    QFETCH(QStringList, asked);
    QFETCH(QString, outcome);
    QFETCH(QStringList, lines);

    const LogCapture log(category);
    FakeRestClient net(script);
    TalloBonusClient bonus = client({u"http://a.test"_s, u"http://b.test"_s, u"http://c.test"_s});
    QCOMPARE(outcomeOf(bonus), outcome);
    QStringList expected;
    for (const QString &host : asked)
        expected.append(u"POST http://%1.test/shop/checkAssets"_s.arg(host));
    QCOMPARE(net.transcript(), expected);
    QCOMPARE(log.lines(), lines);
}

void TestTalloBonusClient::noHosts()
{
    const LogCapture log(category);
    const FakeRestClient net;
    TalloBonusClient bonus;
    QCOMPARE(outcomeOf(bonus), u"error: Не указаны адреса сервера бонусов"_s);
    QCOMPARE(log.lines(),
             QStringList{u"ERROR Ошибка сервера бонусов при выполнении операции checkAssets: "
                         "Не указаны адреса сервера бонусов"_s});
}

void TestTalloBonusClient::textsMayHoldPlaceholders()
{
    const LogCapture log(category);
    FakeRestClient net({::reply(200, R"({"result":5,"message":"%1 и %2"})")});
    TalloBonusClient bonus = client();
    QCOMPARE(outcomeOf(bonus), u"error: %1 и %2"_s);
    QCOMPARE(log.lines(), QStringList{u"ERROR Ошибка сервера бонусов при выполнении операции "
                                      "checkAssets: %1 и %2"_s});
}

void TestTalloBonusClient::hostsOnRealSockets()
{
    const LogCapture log(category);
    LoopbackServer lost;
    lost.play({LoopbackServer::raw("HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\n{\"result\":0")
                   .closing()});
    LoopbackServer good;
    good.play({LoopbackServer::answer(200, success)});

    TalloBonusClient bonus = client();
    const int dead = LoopbackServer::unusedPort();
    const QUrl nobody(u"http://user:secret@127.0.0.1:%1"_s.arg(dead));
    // A missing address is skipped like a host that does not answer.
    bonus.setHosts({QUrl(), nobody, lost.url(), good.url()});
    bonus.setUser(u"till"_s);
    bonus.setPassword(u"secret"_s);
    QCOMPARE(outcomeOf(bonus), u"done"_s);

    QCOMPARE(lost.requests().size(), 1);
    QCOMPARE(good.requests().size(), 1);
    const LoopbackServer::Request request = good.requests().constFirst();
    QCOMPARE(request.verb + " " + request.target, "POST /shop/checkAssets");
    QCOMPARE(request.header("Content-Type"), "application/json");
    QCOMPARE(request.header("Authorization"), "Basic dGlsbDpzZWNyZXQ=");
    QCOMPARE(request.body, R"({"parentSessionId":"parent","terminalId":"T-7"})");
    QCOMPARE(lost.requests().constFirst().body, request.body);

    const QString text = log.lines().join(u'\n');
    QVERIFY2(!text.contains(u"secret"_s), qPrintable(text));
    const QStringList warnings = log.lines().filter(u"WARN "_s);
    QCOMPARE(warnings.size(), 3);
    QVERIFY2(warnings.at(1).startsWith(
                 u"WARN Сервер бонусов http://127.0.0.1:%1 недоступен: "_s.arg(dead)),
             qPrintable(warnings.at(1)));
}

QTEST_GUILESS_MAIN(TestTalloBonusClient)
#include "tst_tallobonusclient.moc"
