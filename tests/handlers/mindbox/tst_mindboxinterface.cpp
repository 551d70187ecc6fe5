#include "handlers/mindbox/interface.h"
#include "shared/core/basicexception.h"
#include "tests/support/fakerestclient.h"
#include "tests/support/fixedtime.h"
#include "tests/support/logcapture.h"
#include "tests/support/queuedatabase.h"
#include "tests/support/testsettings.h"
#include "tests/support/vtable.h"

#include <log4qt/logger.h>

#include <QTest>

#include <ctime>

using namespace Qt::StringLiterals;
using namespace mindbox;

namespace {

const QString address = u"http://mindbox.test/v3/operations/sync"_s;
const QString settings = u"[Mindbox]\nurl = "_s + address + u"\n"_s;

/// Calls one operation and returns the class of its result and the values read by it.
using Call = std::function<QString(Interface &)>;

/// A reply with values for each class of results.
const QByteArray fullReply = R"({"status":"Success",
    "customer":{"processingStatus":"Found"},
    "order":{"processingStatus":"Processed","totalPrice":7,"ids":{"offlineTransactionIdTallo":"t1"}},
    "discountCard":{"ids":{"number":"77"}},
    "oldDiscountCard":{"processingStatus":"Changed"},"newDiscountCard":{"processingStatus":"Bound"}})";

QString told(const OperationResult &result)
{
    return u"operation found %1"_s.arg(result.customer.isFound());
}

QString told(const PreorderResult &result)
{
    return u"preorder %1"_s.arg(result.totalPrice);
}

QString told(const BeginResult &result)
{
    return u"begin "_s + result.transactionId;
}

QString told(const ReturnResult &result)
{
    return u"return %1"_s.arg(result.isSuccess());
}

QString told(const RollbackResult &result)
{
    return u"rollback, "_s + result.error().ru();
}

QString told(const ActivateCardResult &result)
{
    return u"activated "_s + result.card.number;
}

QString told(const ReplaceCardResult &result)
{
    return u"replaced %1 by %2"_s.arg(static_cast<int>(result.oldCard.processingStatus))
        .arg(static_cast<int>(result.newCard.processingStatus));
}

MindboxCustomer customer()
{
    MindboxCustomer result;
    result.mindboxId = u"501"_s;
    result.mobilePhone = u"79990000001"_s;
    result.email = u"is not sent"_s;
    return result;
}

MindboxCustomer changes()
{
    MindboxCustomer result;
    result.mindboxId = u"502"_s;
    result.mobilePhone = u"79990000002"_s;
    return result;
}

const QJsonObject order{{u"order"_s, QJsonObject{{u"sum"_s, 10}}}};

/// Plays the transport itself.
class Recorder : public Interface
{
public:
    QStringList calls;

    OperationResult request(const QString &operationName, const QJsonObject &,
                            const QString &transactionId) override
    {
        calls.append(u"request "_s + operationName + transactionId);
        return {};
    }
    BeginResult beginOrderTransaction(const QString &operationName,
                                      const QJsonObject &body) override
    {
        calls.append(u"begin "_s + operationName);
        return Interface::beginOrderTransaction(operationName, body);
    }
};

QJsonObject parsed(const QByteArray &json)
{
    return QJsonDocument::fromJson(json).object();
}

} // namespace

class TestMindboxInterface : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void operationsKeepTheirPlaces_data();
    void operationsKeepTheirPlaces();
    void defaults();
    void wholeRequest();
    void queryArrivesAsItIs();
    void addressWithAPassword();
    void unreadableAddress();
    void operations_data();
    void operations();
    void throughRequestAlone_data() { operations_data(); }
    void throughRequestAlone();
    void failedRequestIsAResult();
    void idempotencyKey_data();
    void idempotencyKey();
    void onlyBeginningCarriesTheKey();
    void authorizationCode_data();
    void authorizationCode();
    void refusedCode();
    void failedCodeStartsTheClock();
    void codeAfterAReset();
    void queued_data();
    void queued();
    void queuedOrderIsStampedAgain();
    void missingQueue();
    void unreadableAddressIsLogged();
};

void TestMindboxInterface::initTestCase()
{
    // A till far from UTC, so that local time instead of UTC is noticed.
    qputenv("TZ", "TILL-10");
    ::tzset();
}

void TestMindboxInterface::operationsKeepTheirPlaces_data()
{
    QTest::addColumn<int>("place");
    QTest::addColumn<int>("expected");
    // The destructor has the first two places.
    int place = 2;
    const auto row = [&place](const char *name, int found) {
        QTest::newRow(name) << found << place++;
    };
#define PLACE(operation) row(#operation, slotOf(&Interface::operation))
    PLACE(checkCustomer);
    PLACE(editCustomer);
    PLACE(sendMobilePhoneAuthorizationCode);
    PLACE(checkMobilePhoneAuthorizationCode);
    PLACE(resendMobilePhoneAuthorizationCode);
    PLACE(confirmMobilePhone);
    PLACE(registerCustomer);
    PLACE(activateDiscountCard);
    PLACE(activateVirtualDiscountCard);
    PLACE(replaceCards);
    PLACE(anonymousPreorder);
    PLACE(authorizedPreorder);
    PLACE(unauthorizedPreorder);
    PLACE(beginAnonymousOrderTransaction);
    PLACE(beginAuthorizedOrderTransaction);
    PLACE(beginUnauthorizedOrderTransaction);
    PLACE(rollbackOrderTransaction);
    PLACE(queueRollback);
    PLACE(queueSaveOfflineOrder);
    PLACE(queueCommit);
    PLACE(returnOrder);
    PLACE(resetAuthorizationCodeState);
    PLACE(request);
    PLACE(beginOrderTransaction);
    QCOMPARE(place, 26);
    place = -1;
    PLACE(commitOrderTransaction);
    place = -1;
    PLACE(saveOfflineOrder);
#undef PLACE
}

void TestMindboxInterface::operationsKeepTheirPlaces()
{
    QFETCH(int, place);
    QTEST(place, "expected");
}

void TestMindboxInterface::defaults()
{
    // No request is made here: without a setting the address is that of the real service.
    const TestSettings config;
    const LogCapture log(u"mindbox"_s);
    FakeRestClient net;
    const Interface mindbox;
    QCOMPARE(log.lines(),
             QStringList{u"INFO  адрес сервера: https://api.mindbox.ru/v3/operations/sync"_s});
    QCOMPARE(net.steps(), QStringList{u"setTimeoutMs 5000"_s});
    QVERIFY(std::has_virtual_destructor_v<Interface>);
}

void TestMindboxInterface::wholeRequest()
{
    const TestSettings config(
        u"[Mindbox]\nurl = http://mindbox.test/sync?old=1\nendpoint = till-7\n"
        "pointOfContact = shop-7\nsecretKey = k%1\"y\ntimeout = 12\n"_s);
    const LogCapture log(u"mindbox"_s);
    FakeRestClient net({reply(200, fullReply), reply(200)});
    net.setCompactLogs(true);
    Interface mindbox;
    const QJsonObject body{{u"a"_s, 1}, {u"pointOfContact"_s, u"elsewhere"_s}};
    QVERIFY(mindbox.request(u"Shop.Ask"_s, body, u"tx-1"_s).isSuccess());
    mindbox.request(u"Shop.Again"_s, body, QString());

    QCOMPARE(
        net.transcript(),
        (QStringList{
            u"POST http://mindbox.test/sync?endpointId=till-7&operation=Shop.Ask&transactionId=tx-1"_s,
            u"POST http://mindbox.test/sync?endpointId=till-7&operation=Shop.Again"_s}));
    const FakeRestClient::Request made = net.requestAt(0);
    QCOMPARE(made.headers,
             (QMap<QString, QString>{{u"Content-Type"_s, u"application/json; charset=utf-8"_s},
                                     {u"Accept"_s, u"application/json"_s},
                                     {u"Authorization"_s, u"Mindbox secretKey=\"k%1\"y\""_s}}));
    QCOMPARE(made.body, QByteArray(R"({"a":1,"pointOfContact":"shop-7"})"));
    QCOMPARE(made.timeoutMs.value_or(-1), 12000);
    QVERIFY(made.logger);
    QCOMPARE(made.logger->name(), u"mindbox"_s);
    QVERIFY(!made.compactLogs);
    QCOMPARE(body.value(u"pointOfContact"_s), QJsonValue(u"elsewhere"_s));
    QCOMPARE(log.lines(), QStringList{u"INFO  адрес сервера: http://mindbox.test/sync?old=1"_s});
}

void TestMindboxInterface::queryArrivesAsItIs()
{
    const TestSettings config(settings + u"endpoint = a&b=c+d%20e ф#?\n"_s);
    FakeRestClient net({reply(200)});
    Interface mindbox;
    mindbox.request(u"X&Y"_s, {}, u"1+2%41"_s);
    QCOMPARE(
        net.requestAt(0).url.query(QUrl::FullyEncoded),
        u"endpointId=a%26b%3Dc%2Bd%2520e%20%D1%84%23%3F&operation=X%26Y&transactionId=1%2B2%2541"_s);
}

void TestMindboxInterface::addressWithAPassword()
{
    const TestSettings config(u"[Mindbox]\nurl = http://till:secret@mindbox.test/sync\n"_s);
    const LogCapture log(u"mindbox"_s);
    FakeRestClient net({reply(200)});
    Interface mindbox;
    mindbox.request(u"X"_s, {}, QString());
    QCOMPARE(net.requestAt(0).url.password(), u"secret"_s);
    QCOMPARE(log.lines(), QStringList{u"INFO  адрес сервера: http://till@mindbox.test/sync"_s});
}

/// The value must not turn the address into that of another server.
void TestMindboxInterface::unreadableAddress()
{
    const TestSettings config(u"[Mindbox]\nurl = http://mindbox.test:99999/sync\n"_s);
    FakeRestClient net({noConnection()});
    Interface().request(u"X"_s, {}, QString());
    QVERIFY(net.lastRequest().url.errorString().contains(u"http://mindbox.test:99999/sync"));
}

void TestMindboxInterface::operations_data()
{
    QTest::addColumn<Call>("call");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("result");
    QTest::addColumn<QString>("logged");

    const auto row = [](const char *setting, const char *name, const Call &call, const char *body,
                        const QString &result, const QString &logged = QString()) {
        // One setting can be used by two calls.
        static int count = 0;
        QTest::addRow("%d %s", ++count, setting)
            << call << QString::fromLatin1(name) << QByteArray(body) << result << logged;
    };
    const QString plain = u"operation found 1"_s;
    const char *phone = R"({"customer":{"mobilePhone":"79990000001"}})";
    const char *whole = R"({"order":{"sum":10}})";
    // clang-format off
    row("sendMobilePhoneAuthorizationCodeOperation",   "Offline.SendMobilePhoneAuthorizationCodeOperation",
        [](auto &it) { return told(it.sendMobilePhoneAuthorizationCode(u"79990000001"_s)); }, phone, plain,
        u"Отправка кода подтверждения на номер 79990000001"_s);
    row("resendMobilePhoneAuthorizationCodeOperation", "Offline.ResendMobilePhoneAuthorizationCodeOperation",
        [](auto &it) { return told(it.resendMobilePhoneAuthorizationCode(u"79990000001"_s)); }, phone, plain);
    row("registerCustomerOperation",                   "Offline.RegisterCustomerKliograk",
        [](auto &it) { return told(it.registerCustomer(u"79990000001"_s)); }, phone, plain);
    row("returnOperation",                             "Offline.Return",
        [](auto &it) { return told(it.returnOrder(order)); }, whole, u"return 1"_s,
        u"Возврат по чеку продажи"_s);
    row("activateDiscountCardOperation",               "Offline.ActivateDiscountCard",
        [](auto &it) { return told(it.activateDiscountCard(u"79990000001"_s, u"96430017"_s)); },
        R"({"customer":{"mobilePhone":"79990000001"},"discountCard":{"ids":{"number":"96430017"}}})", u"activated 77"_s);
    row("activateVirtualDiscountCardOperation",        "Offline.ActivateVirtualDiscountCard",
        [](auto &it) { return told(it.activateVirtualDiscountCard(u"79990000001"_s)); }, phone, u"activated 77"_s);
    row("anonymousPreorderOperation",                  "Offline.AnonymousPreorder",
        [](auto &it) { return told(it.anonymousPreorder(order)); }, whole, u"preorder 7"_s,
        u"Расчёт чека для анонимного клиента"_s);
    row("authorizedPreorderOperation",                 "Offline.AuthorizedPreorder",
        [](auto &it) { return told(it.authorizedPreorder(order)); }, whole, u"preorder 7"_s,
        u"Расчёт чека для авторизованного клиента"_s);
    row("beginAnonymousOrderTransactionOperation",     "Offline.BeginAnonymousOrderTransaction",
        [](auto &it) { return told(it.beginAnonymousOrderTransaction(order)); }, whole, u"begin t1"_s,
        u"Начало сохранения заказа дла анонимного клиента"_s);
    row("beginAuthorizedOrderTransactionOperation",    "Offline.BeginAuthorizedOrderTransaction",
        [](auto &it) { return told(it.beginAuthorizedOrderTransaction(order)); }, whole, u"begin t1"_s,
        u"Начало сохранения заказа дла авторизованного клиента"_s);
    row("beginUnauthorizedOrderTransactionOperation",  "Offline.BeginUnauthorizedOrderTransaction",
        [](auto &it) { return told(it.beginUnauthorizedOrderTransaction(order)); }, whole, u"begin t1"_s,
        u"Начало сохранения заказа дла неавторизованного клиента"_s);
    row("checkCustomerOperation",                      "Offline.CheckCustomer",
        [](auto &it) { return told(it.checkCustomer(u"79990000001"_s, true)); }, phone, plain);
    row("checkCustomerOperation",                      "Offline.CheckCustomer",
        [](auto &it) { return told(it.checkCustomer(u"96430017"_s, false)); },
        R"({"customer":{"discountCard":{"ids":{"number":"96430017"}}}})", plain);
    row("checkMobilePhoneAuthorizationCodeOperation",  "Offline.CheckMobilePhoneAuthorizationCode",
        [](auto &it) { return told(it.checkMobilePhoneAuthorizationCode(customer(), u"0042"_s)); },
        R"({"customer":{"ids":{"mindboxId":"501"},"mobilePhone":"79990000001"},"authentificationCode":"0042"})", plain);
    row("commitOrderTransactionOperation",             "Offline.CommitOrderTransaction",
        [](auto &it) { return told(it.commitOrderTransaction(order)); }, whole, plain);
    row("confirmMobilePhoneOperation",                 "Offline.ConfirmMobilePhone",
        [](auto &it) { return told(it.confirmMobilePhone(customer(), u"0042"_s)); },
        R"({"customer":{"ids":{"mindboxId":"501"},"mobilePhone":"79990000001"},"smsConfirmation":{"code":"0042"}})", plain);
    row("editCustomerOperation",                       "Offline.EditCustomer",
        [](auto &it) { return told(it.editCustomer(customer(), changes())); },
        R"({"customer":{"ids":{"mindboxId":"501"},"mobilePhone":"79990000002"}})", plain);
    row("replaceCardsOperation",                       "Offline.ReplaceCards",
        [](auto &it) { return told(it.replaceCards(u"17"_s, u"18"_s)); },
        R"({"oldDiscountCard":{"ids":{"number":"17"}},"newDiscountCard":{"ids":{"number":"18"}}})", u"replaced 3 by 12"_s);
    row("rollbackOrderTransactionOperation",           "Offline.RollbackOrderTransaction",
        [](auto &it) { return told(it.rollbackOrderTransaction(order)); }, whole,
        u"rollback, Невозможно совершить откат транзакции"_s, u"Отмена транзакции"_s);
    row("saveOfflineOrderOperation",                   "Offline.SaveOfflineOrder",
        [](auto &it) { return told(it.saveOfflineOrder(order)); }, whole, plain,
        u"Отложенная обработка чека"_s);
    row("unauthorizedPreorderOperation",               "Offline.UnauthorizedPreorder",
        [](auto &it) { return told(it.unauthorizedPreorder(order)); }, whole, u"preorder 7"_s,
        u"Расчёт чека для неавторизованного клиента"_s);
    // clang-format on
}

void TestMindboxInterface::operations()
{
    QFETCH(Call, call);
    QFETCH(QString, name);
    QFETCH(QByteArray, body);
    QFETCH(QString, result);
    QFETCH(QString, logged);

    TestSettings config(settings + u"endpoint = till\npointOfContact = shop-7\n"_s);
    const LogCapture log(u"mindbox"_s);
    FakeRestClient net({reply(200, fullReply), reply(200, fullReply)});
    Interface mindbox;
    QCOMPARE(call(mindbox), result);
    QJsonObject expected = parsed(body);
    QVERIFY(!expected.isEmpty());
    expected.insert(u"pointOfContact"_s, u"shop-7"_s);
    QCOMPARE(net.requestAt(0).jsonObject(), expected);
    QCOMPARE(net.requestAt(0).url, QUrl(address + u"?endpointId=till&operation="_s + name));
    QStringList lines{u"INFO  адрес сервера: "_s + address};
    if (!logged.isEmpty())
        lines.append(u"INFO "_s + logged);
    QCOMPARE(log.lines(), lines);

    const QString setting = QString::fromLatin1(QTest::currentDataTag()).section(u' ', 1);
    config.set(settings + setting + u" = Shop.Own\n"_s);
    Interface renamed;
    QCOMPARE(call(renamed), result);
    QCOMPARE(net.requestAt(1).url, QUrl(address + u"?endpointId=&operation=Shop.Own"_s));
}

void TestMindboxInterface::throughRequestAlone()
{
    QFETCH(Call, call);
    QFETCH(QString, name);
    const TestSettings config(settings);
    const FakeRestClient net;
    Recorder mindbox;
    call(mindbox);
    QStringList expected{u"request "_s + name};
    if (name.startsWith(u"Offline.Begin"))
        expected.prepend(u"begin "_s + name);
    QCOMPARE(mindbox.calls, expected);
}

void TestMindboxInterface::failedRequestIsAResult()
{
    const TestSettings config(settings);
    FakeRestClient net({noConnection(), reply(400, R"({"status":"ProtocolError"})")});
    Interface mindbox;
    const PreorderResult lost = mindbox.anonymousPreorder(order);
    QVERIFY(lost.noConnection);
    QCOMPARE(lost.error().ru(), u"Ошибка связи с сервером"_s);
    const OperationResult refused = mindbox.registerCustomer(u"1"_s);
    QVERIFY(!refused.noConnection && refused.isSuccess());
    QCOMPARE(refused.networkError, 302);
}

void TestMindboxInterface::idempotencyKey_data()
{
    QTest::addColumn<QString>("setting");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("carried");

    const QString on = u"useIdempotencyKey = true\n"_s;
    const QString off = u"useIdempotencyKey = false\n"_s;
    const QByteArray withId = R"({"order":{"transaction":{"ids":{"externalId":"till-7/15"}}}})";
    // clang-format off
    QTest::newRow("switched on")      << on  << withId << u"till-7/15"_s;
    QTest::newRow("switched off")     << off << withId << QString();
    QTest::newRow("by default")       << u""_s << withId << QString();
    QTest::newRow("empty id")         << on << R"({"order":{"transaction":{"ids":{"externalId":""}}}})"_ba << QString();
    QTest::newRow("an id in figures") << on << R"({"order":{"transaction":{"ids":{"externalId":5}}}})"_ba << QString();
    QTest::newRow("no externalId")    << on << R"({"order":{"transaction":{"ids":{}}}})"_ba << QString();
    QTest::newRow("no ids")           << on << R"({"order":{"transaction":{}}})"_ba << QString();
    QTest::newRow("ids is a text")    << on << R"({"order":{"transaction":{"ids":"x"}}})"_ba << QString();
    QTest::newRow("no transaction")   << on << R"({"order":{}})"_ba << QString();
    QTest::newRow("order is a text")  << on << R"({"order":"x"})"_ba << QString();
    QTest::newRow("no order")         << on << R"({"externalId":"x"})"_ba << QString();
    // clang-format on
}

void TestMindboxInterface::idempotencyKey()
{
    QFETCH(QString, setting);
    QFETCH(QByteArray, body);
    QFETCH(QString, carried);
    const TestSettings config(settings + setting);
    FakeRestClient net(Script(4, reply(200)));
    Interface mindbox;
    // The same order carries the same key on every attempt.
    mindbox.beginAnonymousOrderTransaction(parsed(body));
    mindbox.beginAnonymousOrderTransaction(parsed(body));
    mindbox.beginAuthorizedOrderTransaction(parsed(body));
    mindbox.beginUnauthorizedOrderTransaction(parsed(body));
    QCOMPARE(net.requests().size(), 4);
    for (const FakeRestClient::Request &request : net.requests()) {
        const QString query = request.url.query(QUrl::FullyDecoded);
        QCOMPARE(query.section(u"&transactionId="_s, 1), carried);
        QCOMPARE(query.contains(u"transactionId"_s), !carried.isEmpty());
    }
}

void TestMindboxInterface::onlyBeginningCarriesTheKey()
{
    const TestSettings config(settings + u"useIdempotencyKey = true\n"_s);
    FakeRestClient net(Script(7, reply(200)));
    Interface mindbox;
    const QJsonObject body =
        parsed(R"({"order":{"transaction":{"ids":{"externalId":"till-7/15"}}}})");
    mindbox.beginAnonymousOrderTransaction(body);
    mindbox.anonymousPreorder(body);
    mindbox.commitOrderTransaction(body);
    mindbox.rollbackOrderTransaction(body);
    mindbox.saveOfflineOrder(body);
    mindbox.returnOrder(body);
    mindbox.checkCustomer(u"1"_s, false);
    QStringList withKey;
    for (const FakeRestClient::Request &request : net.requests()) {
        if (request.url.query().contains(u"transactionId"_s))
            withKey.append(request.url.query());
    }
    QCOMPARE(withKey, QStringList{u"endpointId=&operation=Offline.BeginAnonymousOrderTransaction"
                                  "&transactionId=till-7%2F15"_s});
}

void TestMindboxInterface::authorizationCode_data()
{
    // Seconds since the first code, the phone, and what is sent: a first code, another one,
    // nothing.
    using Calls = QList<std::tuple<int, QString, QString>>;
    QTest::addColumn<Calls>("calls");
    const QString a = u"A"_s;
    const QString b = u"B"_s;
    const QString first = u"first"_s;
    const QString again = u"again"_s;
    const QString none = u"none"_s;
    // clang-format off
    QTest::newRow("at once")             << Calls{{0, a, first}, {0, a, none}};
    QTest::newRow("after 30 seconds")    << Calls{{0, a, first}, {30, a, none}};
    QTest::newRow("after 31 seconds")    << Calls{{0, a, first}, {31, a, again}};
    QTest::newRow("right after a resend")<< Calls{{0, a, first}, {31, a, again}, {31, a, again}, {32, a, again}};
    QTest::newRow("refused, then due")   << Calls{{0, a, first}, {30, a, none}, {31, a, again}};
    QTest::newRow("a second phone")      << Calls{{0, a, first}, {5, b, first}, {6, b, none}};
    QTest::newRow("the first is new then") << Calls{{0, a, first}, {5, b, first}, {6, a, first}, {7, a, none}};
    QTest::newRow("each has its time")   << Calls{{0, a, first}, {20, b, first}, {40, b, none}, {51, b, again}};
    QTest::newRow("a clock set back")    << Calls{{0, a, first}, {-3600, a, none}, {31, a, again}};
    // clang-format on
}

void TestMindboxInterface::authorizationCode()
{
    using Calls = QList<std::tuple<int, QString, QString>>;
    QFETCH(Calls, calls);
    // The second start is after the end of a signed 32-bit clock.
    for (const qint64 start : {qint64(1'770'000'000), qint64(2'200'000'000)}) {
        const TestSettings config(settings);
        FixedTime clock(start);
        const LogCapture log(u"mindbox"_s);
        FakeRestClient net;
        Interface mindbox;
        for (const auto &[seconds, phone, expected] : calls) {
            clock.set(start + seconds);
            log.lines();
            const qsizetype made = net.requests().size();
            const qsizetype said = log.lines().size();
            if (expected != "none"_L1)
                net.play({reply(200, fullReply)});
            const OperationResult result = mindbox.sendMobilePhoneAuthorizationCode(phone);
            const QStringList lines = log.lines().mid(said);
            if (expected == "none"_L1) {
                QCOMPARE(net.requests().size(), made);
                QCOMPARE(lines, QStringList());
                QCOMPARE(static_cast<int>(result.status), 0);
                QCOMPARE(result.error(), tr::Tr(u"Повторная отправка кода временно недоступна"_s));
                continue;
            }
            QVERIFY(result.isSuccess());
            QCOMPARE(net.requests().size(), made + 1);
            const bool isFirst = expected == "first"_L1;
            QCOMPARE(
                lines,
                QStringList{(isFirst ? u"INFO Отправка кода подтверждения на номер "_s
                                     : u"INFO Повторная отправка кода подтверждения на номер "_s)
                            + phone});
            QCOMPARE(
                net.lastRequest().url.query(),
                isFirst
                    ? u"endpointId=&operation=Offline.SendMobilePhoneAuthorizationCodeOperation"_s
                    : u"endpointId=&operation=Offline.ResendMobilePhoneAuthorizationCodeOperation"_s);
            QCOMPARE(net.lastRequest().jsonObject().value(u"customer"_s),
                     QJsonValue(QJsonObject{{u"mobilePhone"_s, phone}}));
        }
    }
}

void TestMindboxInterface::refusedCode()
{
    const TestSettings config(settings);
    const FixedTime clock(1'770'000'000);
    FakeRestClient net({reply(200, fullReply)});
    Interface mindbox;
    mindbox.sendMobilePhoneAuthorizationCode(u"A"_s);
    const OperationResult refused = mindbox.sendMobilePhoneAuthorizationCode(u"A"_s);
    // It holds nothing of the previous reply.
    QVERIFY(!refused.isSuccess() && !refused.noConnection && !refused.customer.isFound());
    QVERIFY(refused.response.isEmpty());
    QCOMPARE(refused.httpStatus, 0);
    QCOMPARE(refused.networkError, 0);
}

void TestMindboxInterface::failedCodeStartsTheClock()
{
    const TestSettings config(settings);
    FixedTime clock(1'770'000'000);
    FakeRestClient net({noConnection(), reply(200, fullReply)});
    Interface mindbox;
    QVERIFY(mindbox.sendMobilePhoneAuthorizationCode(u"A"_s).noConnection);
    clock.set(1'770'000'030);
    QVERIFY(!mindbox.sendMobilePhoneAuthorizationCode(u"A"_s).isSuccess());
    QCOMPARE(net.requests().size(), 1);
    clock.set(1'770'000'031);
    QVERIFY(mindbox.sendMobilePhoneAuthorizationCode(u"A"_s).isSuccess());
    QVERIFY(net.lastRequest().url.query().contains(u"ResendMobilePhone"_s));
}

void TestMindboxInterface::codeAfterAReset()
{
    const TestSettings config(settings);
    const FixedTime clock(1'770'000'000);
    FakeRestClient net({reply(200), reply(200)});
    Interface mindbox;
    mindbox.sendMobilePhoneAuthorizationCode(u"A"_s);
    mindbox.resetAuthorizationCodeState();
    mindbox.sendMobilePhoneAuthorizationCode(u"A"_s);
    QCOMPARE(net.requestAt(1).url.query(),
             u"endpointId=&operation=Offline.SendMobilePhoneAuthorizationCodeOperation"_s);
}

void TestMindboxInterface::queued_data()
{
    using Queue = std::function<void(Interface &)>;
    QTest::addColumn<Queue>("queue");
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QStringList>("lines");

    const QString deferred = u"INFO Отправка отложенной обработки чека в очередь"_s;
    QTest::newRow("commit") << Queue([](Interface &it) { it.queueCommit(order); })
                            << R"({"method":"commit","payload":{"order":{"sum":10}}})"_ba
                            << QStringList{u"INFO Отправка подтверждения транзакции в очередь"_s};
    QTest::newRow("rollback") << Queue([](Interface &it) { it.queueRollback(order); })
                              << R"({"method":"rollback","payload":{"order":{"sum":10}}})"_ba
                              << QStringList();
    QTest::newRow("deferred order of a card") << Queue([](Interface &it) {
        QJsonObject body = order;
        it.queueSaveOfflineOrder(body, u"96430017"_s);
    }) << R"({"method":"saveOfflineOrder","cardNumber":"96430017",
               "payload":{"order":{"sum":10},"executionDateTimeUtc":"02.02.2026 02:40:00"}})"_ba
                                              << QStringList{deferred};
    QTest::newRow("deferred order without a card") << Queue([](Interface &it) {
        QJsonObject body{{u"executionDateTimeUtc"_s, u"old"_s}};
        it.queueSaveOfflineOrder(body, u""_s);
    }) << R"({"method":"saveOfflineOrder","payload":{"executionDateTimeUtc":"02.02.2026 02:40:00"}})"_ba
                                                   << QStringList{deferred};
}

void TestMindboxInterface::queued()
{
    using Queue = std::function<void(Interface &)>;
    QFETCH(Queue, queue);
    QFETCH(QByteArray, message);
    QFETCH(QStringList, lines);
    QueueDatabase database;
    database.setSettings(settings);
    const FixedTime clock(1'770'000'000);
    const LogCapture log(u"mindbox"_s);
    const FakeRestClient net;
    Interface mindbox;
    queue(mindbox);

    const QList<QVariantList> rows =
        database.query(u"SELECT type, body, cardnumber, statuscode FROM message"_s);
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows.at(0).at(0).toString(), u"mindbox"_s);
    QCOMPARE(parsed(rows.at(0).at(1).toString().toUtf8()), parsed(message));
    QCOMPARE(rows.at(0).at(2).toString(), QString());
    QCOMPARE(rows.at(0).at(3).toString(), QString());
    QCOMPARE(net.transcript(), QStringList());
    QCOMPARE(log.lines(), QStringList{u"INFO  адрес сервера: "_s + address} + lines);
}

void TestMindboxInterface::queuedOrderIsStampedAgain()
{
    QueueDatabase database;
    database.setSettings(settings);
    FixedTime clock(1'770'000'000);
    const FakeRestClient net;
    Interface mindbox;
    QJsonObject body = order;
    mindbox.queueSaveOfflineOrder(body, u"1"_s);
    QCOMPARE(body.value(u"executionDateTimeUtc"_s).toString(), u"02.02.2026 02:40:00"_s);
    clock.set(1'770'000'061);
    mindbox.queueSaveOfflineOrder(body, u"1"_s);
    QCOMPARE(body.value(u"executionDateTimeUtc"_s).toString(), u"02.02.2026 02:41:01"_s);
    QCOMPARE(body.size(), 2);

    QStringList stamps;
    for (const QVariantList &row : database.query(u"SELECT body FROM message ORDER BY messageid"_s))
        stamps.append(parsed(row.at(0).toString().toUtf8())
                          .value(u"payload"_s)
                          .toObject()
                          .value(u"executionDateTimeUtc"_s)
                          .toString());
    QCOMPARE(stamps, (QStringList{u"02.02.2026 02:40:00"_s, u"02.02.2026 02:41:01"_s}));
}

void TestMindboxInterface::missingQueue()
{
    QueueDatabase database;
    database.setSettings(settings);
    database.query(u"DROP TABLE message"_s);
    const FakeRestClient net;
    Interface mindbox;
    QVERIFY_EXCEPTION_THROWN(mindbox.queueCommit(order), BasicException);
}

void TestMindboxInterface::unreadableAddressIsLogged()
{
    const TestSettings config(u"[Mindbox]\nurl = http://mind box:99999/sync\n"_s);
    const LogCapture log(u"mindbox"_s);
    const FakeRestClient net;
    const Interface client;
    QCOMPARE(log.lines(), QStringList{u"INFO  адрес сервера: http://mind box:99999/sync"_s});
}

QTEST_GUILESS_MAIN(TestMindboxInterface)
#include "tst_mindboxinterface.moc"
