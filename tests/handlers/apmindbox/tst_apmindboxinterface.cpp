#include "handlers/apmindbox/interface.h"
#include "shared/core/basicexception.h"
#include "shared/core/dbqueuebroker.h"
#include "shared/core/singleton.h"
#include "tests/support/fakerestclient.h"
#include "tests/support/fixedtime.h"
#include "tests/support/logcapture.h"
#include "tests/support/queuedatabase.h"
#include "tests/support/vtable.h"

#include <log4qt/logger.h>

#include <QJsonDocument>
#include <QScopeGuard>
#include <QTest>

#include <functional>
#include <memory>
#include <type_traits>
#include <typeinfo>

using namespace Qt::StringLiterals;
using namespace apmindbox;

namespace {

const QString settings = u"[ApMindbox]\nurl = https://mind.test/v3/operations/sync\n"
                         "endpoint = Trekraip.Till\nsecretKey = s3cret\n"_s;

using ResultPointer = std::shared_ptr<OperationResult>;
/// Calls one operation and returns its result as its own class.
using Call = std::function<ResultPointer(Interface &)>;

template <typename Operation>
Call calling(Operation operation)
{
    return [operation](Interface &client) -> ResultPointer {
        const auto result = operation(client);
        return std::make_shared<std::remove_const_t<decltype(result)>>(result);
    };
}

QByteArray classOf(const OperationResult &result)
{
    return typeid(result).name();
}

QJsonObject object(const QByteArray &json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (!document.isObject())
        qFatal("%s: %s", json.constData(), qPrintable(error.errorString()));
    return document.object();
}

ApMindboxCustomerData anna()
{
    return {.firstName = u"Анна"_s,
            .mobilePhone = u"79001234567"_s,
            .email = u"a@b.test"_s,
            .birthDate = QDate(1990, 5, 7),
            .sex = 1};
}

const QJsonObject order{{u"customer"_s, QJsonObject{{u"mobilePhone"_s, u"79001234567"_s}}},
                        {u"order"_s, QJsonObject{{u"totalPrice"_s, 199.9}}}};

/// What the log shows before the request of an operation.
QStringList logOf(const QString &told, const QString &operationName)
{
    return {u"INFO "_s + told, u"DEBUG  выполнение метода '%1'"_s.arg(operationName)};
}

/// The rows of the queue as "type|card|status code" and the body.
QList<std::pair<QString, QJsonObject>> queued(QueueDatabase &database)
{
    QList<std::pair<QString, QJsonObject>> result;
    const QList<QVariantList> rows = database.query(
        u"SELECT type, cardnumber, statuscode, body FROM message ORDER BY messageid"_s);
    for (const QVariantList &row : rows)
        result.append(
            {u"%1|%2|%3"_s.arg(row.at(0).toString(), row.at(1).toString(), row.at(2).toString()),
             object(row.at(3).toByteArray())});
    return result;
}

} // namespace

class TestApMindboxInterface : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void operationsKeepTheirPlaces();
    void settingsByDefault();
    void settingsOfTheTill();
    void passwordInTheAddressIsNotLogged();
    void operation_data();
    void operation();
    void everyOperationGoesThroughExecute_data();
    void everyOperationGoesThroughExecute();
    void customer_data();
    void customer();
    void request();
    void transactionId();
    void queryOfTheAddressIsReplaced();
    void unreadableAddress();
    void textsInTheQuery();
    void placeholdersInTexts();
    void pointOfContact_data();
    void pointOfContact();
    void redirect();
    void createdOrder_data();
    void createdOrder();
    void timeOfTheFirstAttempt();
    void deferredChange();
    void changeSentNow_data();
    void changeSentNow();
    void queueThatCannotBeWritten();
    void unreadableAddressIsLogged();
};

void TestApMindboxInterface::initTestCase()
{
    // Not UTC, so that local time cannot be mistaken for UTC.
    qputenv("TZ", "Asia/Kamchatka");
}

void TestApMindboxInterface::operationsKeepTheirPlaces()
{
    // The destructor takes the first two.
    QVERIFY(std::has_virtual_destructor_v<Interface>);
    QCOMPARE(slotOf(&Interface::getCustomer), 2);
    QCOMPARE(slotOf(&Interface::registerCustomer), 3);
    QCOMPARE(slotOf(&Interface::editCustomer), 4);
    QCOMPARE(slotOf(&Interface::resendMobilePhoneConfirmationCode), 5);
    QCOMPARE(slotOf(&Interface::confirmMobilePhone), 6);
    QCOMPARE(slotOf(&Interface::checkMobilePhoneAuthorizationCode), 7);
    QCOMPARE(slotOf(&Interface::confirmEmail), 8);
    QCOMPARE(slotOf(&Interface::createAuthorizedOrder), 9);
    QCOMPARE(slotOf(&Interface::changeOrderStatus), 10);
    QCOMPARE(slotOf(&Interface::execute), 11);
}

void TestApMindboxInterface::settingsByDefault()
{
    const QueueDatabase till;
    const LogCapture log(u"apmindbox"_s);
    FakeRestClient net({reply(200)});
    Interface client;
    QCOMPARE(log.lines(),
             QStringList{u"INFO  адрес сервера: https://api.mindbox.ru/v3/operations/sync"_s});
    client.execute(u"Offline.GetCustomer"_s, {}, QString());
    const FakeRestClient::Request made = net.lastRequest();
    QCOMPARE(net.steps(),
             (QStringList{u"setTimeoutMs 5000"_s, u"POST https://api.mindbox.ru/v3/operations/sync"
                                                  "?endpointId=&operation=Offline.GetCustomer"_s}));
    QCOMPARE(made.header(u"Authorization"_s), u"Mindbox secretKey=\"\""_s);
    QCOMPARE(made.jsonObject(), (QJsonObject{{u"pointOfContact"_s, u"Offline"_s}}));
}

void TestApMindboxInterface::settingsOfTheTill()
{
    QueueDatabase till;
    till.setSettings(settings + u"pointOfContact = Till 7\ntimeout = 12\nbrand = Other\n"_s);
    const LogCapture log(u"apmindbox"_s);
    FakeRestClient net({reply(200), reply(200)});
    Interface client;
    QCOMPARE(log.lines(),
             QStringList{u"INFO  адрес сервера: https://mind.test/v3/operations/sync"_s});
    // The object keeps the settings of its construction.
    till.setSettings(QString());
    for (int i = 0; i < 2; ++i)
        client.execute(u"Offline.GetCustomer"_s, {}, QString());
    for (const FakeRestClient::Request &made : net.requests()) {
        QCOMPARE(made.url, QUrl(u"https://mind.test/v3/operations/sync"
                                "?endpointId=Trekraip.Till&operation=Offline.GetCustomer"_s));
        QCOMPARE(made.timeoutMs.value_or(-1), 12000);
        QCOMPARE(made.header(u"Authorization"_s), u"Mindbox secretKey=\"s3cret\""_s);
        QCOMPARE(made.jsonObject(), (QJsonObject{{u"pointOfContact"_s, u"Till 7"_s}}));
    }
}

void TestApMindboxInterface::passwordInTheAddressIsNotLogged()
{
    QueueDatabase till;
    till.setSettings(u"[ApMindbox]\nurl = https://till:pa55@mind.test/sync\n"_s);
    const LogCapture log(u"apmindbox"_s);
    const FakeRestClient net;
    const Interface client;
    QCOMPARE(log.lines(), QStringList{u"INFO  адрес сервера: https://till@mind.test/sync"_s});
}

void TestApMindboxInterface::operation_data()
{
    QTest::addColumn<Call>("call");
    QTest::addColumn<QString>("told");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("resultClass");

    const QByteArray plain = typeid(OperationResult).name();
    const QByteArray whole =
        R"({"customer":{"mobilePhone":"79001234567","sex":"female","firstName":"Анна",)"
        R"("birthDate":"07.05.1990","email":"a@b.test"}})";

    QTest::newRow("getCustomer") << calling(
        [](Interface &c) { return c.getCustomer(u"79001234567"_s); })
                                 << u"Получение данных клиента"_s << u"Offline.GetCustomer"_s
                                 << QByteArray(R"({"customer":{"mobilePhone":"79001234567"}})")
                                 << QByteArray(typeid(GetCustomerResult).name());
    QTest::newRow("registerCustomer")
        << calling([](Interface &c) { return c.registerCustomer(anna()); })
        << u"Регистрация клиента"_s << u"Offline.RegisterCustomer"_s << whole
        << QByteArray(typeid(RegisterCustomerResult).name());
    QTest::newRow("editCustomer") << calling([](Interface &c) { return c.editCustomer(anna()); })
                                  << u"Изменение данных клиента"_s << u"Offline.EditCustomer"_s
                                  << whole << plain;
    QTest::newRow("resendMobilePhoneConfirmationCode")
        << calling(
               [](Interface &c) { return c.resendMobilePhoneConfirmationCode(u"79001234567"_s); })
        << u"Отправка кода для подтверждения номера '79001234567'"_s
        << u"Offline.ResendMobilePhoneConfirmationCode"_s
        << QByteArray(R"({"customer":{"mobilePhone":"79001234567"}})") << plain;
    QTest::newRow("confirmMobilePhone")
        << calling([](Interface &c) { return c.confirmMobilePhone(u"79001234567"_s, u"0427"_s); })
        << u"Подтверждение телефона '79001234567' кодом '0427'"_s << u"Offline.ConfirmMobilePhone"_s
        << QByteArray(
               R"({"customer":{"mobilePhone":"79001234567"},"smsConfirmation":{"code":"0427"}})")
        << plain;
    QTest::newRow("checkMobilePhoneAuthorizationCode")
        << calling([](Interface &c) {
               return c.checkMobilePhoneAuthorizationCode(u"79001234567"_s, u"0427"_s);
           })
        << u"Проверка кода авторизации для номера '79001234567'"_s
        << u"Offline.CheckMobilePhoneAuthorizationCode"_s
        << QByteArray(R"({"customer":{"mobilePhone":"79001234567"},"authentificationCode":"0427"})")
        << plain;
    QTest::newRow("confirmEmail") << calling([](Interface &c) {
        return c.confirmEmail(u"a@b.test"_s);
    }) << u"Подтверждение электронной почты"_s
                                  << u"Offline.EmailConfirmationLetter"_s
                                  << QByteArray(R"({"customer":{"email":"a@b.test"}})") << plain;
    QTest::newRow("createAuthorizedOrder")
        << calling([](Interface &c) { return c.createAuthorizedOrder(order, false); })
        << u"Создание заказа авторизованного клиента"_s << u"Offline.CreateAuthorizedOrder"_s
        << QByteArray(R"({"customer":{"mobilePhone":"79001234567"},"order":{"totalPrice":199.9}})")
        << QByteArray(typeid(CreateOrderResult).name());
    QTest::newRow("changeOrderStatus")
        << calling([](Interface &c) { return c.changeOrderStatus(order, true); })
        << u"Изменение статуса заказа"_s << u"Offline.ChangeStatus"_s
        << QByteArray(R"({"customer":{"mobilePhone":"79001234567"},"order":{"totalPrice":199.9}})")
        << plain;
}

void TestApMindboxInterface::operation()
{
    QFETCH(Call, call);
    QFETCH(QString, told);
    QFETCH(QString, name);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, resultClass);

    QueueDatabase till;
    till.setSettings(settings);
    const QByteArray answer = R"({"status":"ValidationError","a":1})";
    FakeRestClient net({reply(200, answer)});
    Interface client;
    const LogCapture log(u"apmindbox"_s);
    const ResultPointer result = call(client);

    QCOMPARE(log.lines(), logOf(told, name));
    QCOMPARE(net.transcript(), QStringList{u"POST https://mind.test/v3/operations/sync"
                                           "?endpointId=Trekraip.Till&operation="_s
                                           + name});
    QJsonObject expected = object(body);
    expected.insert(u"pointOfContact"_s, u"Offline"_s);
    QCOMPARE(net.lastRequest().jsonObject(), expected);
    QCOMPARE(classOf(*result), resultClass);
    QCOMPARE(result->status, RequestStatus::ValidationError);
    QCOMPARE(result->response, object(answer));
    QCOMPARE(till.ids(), QList<int>());
}

void TestApMindboxInterface::everyOperationGoesThroughExecute_data()
{
    operation_data();
}

void TestApMindboxInterface::everyOperationGoesThroughExecute()
{
    QFETCH(Call, call);
    QFETCH(QString, name);
    QFETCH(QByteArray, body);

    /// The operations that reach the platform in another way.
    struct Rerouted : Interface
    {
        OperationResult execute(const QString &operationName, const QJsonObject &request,
                                const QString &transactionId) override
        {
            names.append(operationName);
            bodies.append(request);
            transactionIds.append(transactionId);
            OperationResult result;
            result.httpStatus = 299;
            return result;
        }
        QStringList names;
        QList<QJsonObject> bodies;
        QStringList transactionIds;
    };

    QueueDatabase till;
    const FakeRestClient net;
    Rerouted client;
    QCOMPARE(call(client)->httpStatus, 299);
    QCOMPARE(client.names, QStringList{name});
    QCOMPARE(client.bodies, QList<QJsonObject>{object(body)});
    QCOMPARE(client.transactionIds, QStringList{QString()});
    QCOMPARE(net.transcript(), QStringList());
}

void TestApMindboxInterface::customer_data()
{
    QTest::addColumn<ApMindboxCustomerData>("data");
    QTest::addColumn<QByteArray>("body");

    const auto changed = [](const std::function<void(ApMindboxCustomerData &)> &change) {
        ApMindboxCustomerData data = anna();
        change(data);
        return data;
    };
    const QByteArray start = R"({"mobilePhone":"79001234567",)";
    const QByteArray rest = R"("birthDate":"07.05.1990","email":"a@b.test"})";

    QTest::newRow("male") << changed([](auto &data) { data.sex = 0; })
                          << start + R"("sex":"male","firstName":"Анна",)" + rest;
    QTest::newRow("female") << changed([](auto &data) { data.sex = 1; })
                            << start + R"("sex":"female","firstName":"Анна",)" + rest;
    QTest::newRow("2 is female") << changed([](auto &data) { data.sex = 2; })
                                 << start + R"("sex":"female","firstName":"Анна",)" + rest;
    QTest::newRow("-1 is female") << changed([](auto &data) { data.sex = -1; })
                                  << start + R"("sex":"female","firstName":"Анна",)" + rest;
    QTest::newRow("no first name") << changed([](auto &data) { data.firstName.clear(); })
                                   << start + R"("sex":"female","firstName":"",)" + rest;
    QTest::newRow("no date") << changed([](auto &data) { data.birthDate = QDate(); })
                             << start + R"("sex":"female","firstName":"Анна","email":"a@b.test"})";
    QTest::newRow("no such date") << changed([](auto &data) {
        data.birthDate = QDate(1990, 2, 30);
    }) << start + R"("sex":"female","firstName":"Анна","email":"a@b.test"})";
    QTest::newRow("no email") << changed([](auto &data) {
        data.email.clear();
    }) << start + R"("sex":"female","firstName":"Анна","birthDate":"07.05.1990"})";
    QTest::newRow("nothing") << ApMindboxCustomerData{}
                             << QByteArray(R"({"mobilePhone":"","sex":"male","firstName":""})");
}

void TestApMindboxInterface::customer()
{
    QFETCH(ApMindboxCustomerData, data);
    QFETCH(QByteArray, body);

    const QueueDatabase till;
    FakeRestClient net({reply(200), reply(200)});
    Interface client;
    client.registerCustomer(data);
    client.editCustomer(data);
    QCOMPARE(net.requestAt(0).jsonObject().value("customer"_L1).toObject(), object(body));
    QCOMPARE(net.requestAt(1).jsonObject().value("customer"_L1).toObject(), object(body));
}

void TestApMindboxInterface::request()
{
    QueueDatabase till;
    till.setSettings(settings);
    FakeRestClient net({reply(200)});
    // Another user of the client may have shortened its logs.
    net.setCompactLogs(true);
    Interface client;
    client.execute(u"Offline.Any"_s, object(R"({"сумма":1.5})"), QString());

    const FakeRestClient::Request made = net.lastRequest();
    QCOMPARE(made.verb, QByteArray("POST"));
    QCOMPARE(made.headers,
             (QMap<QString, QString>{{u"Content-Type"_s, u"application/json; charset=utf-8"_s},
                                     {u"Accept"_s, u"application/json"_s},
                                     {u"Authorization"_s, u"Mindbox secretKey=\"s3cret\""_s}}));
    const QJsonObject sent = object(R"({"сумма":1.5,"pointOfContact":"Offline"})");
    QCOMPARE(made.jsonObject(), sent);
    QVERIFY(made.logger);
    QCOMPARE(made.logger->name(), u"apmindbox"_s);
    QVERIFY(!made.compactLogs);
}

void TestApMindboxInterface::transactionId()
{
    QueueDatabase till;
    till.setSettings(settings);
    FakeRestClient net({reply(200), reply(200)});
    Interface client;
    client.execute(u"Offline.Any"_s, {}, u"till-7"_s);
    client.execute(u"Offline.Any"_s, {}, QString());
    const QString start = u"POST https://mind.test/v3/operations/sync"
                          "?endpointId=Trekraip.Till&operation=Offline.Any"_s;
    QCOMPARE(net.transcript(), (QStringList{start + u"&transactionId=till-7"_s, start}));
}

void TestApMindboxInterface::queryOfTheAddressIsReplaced()
{
    QueueDatabase till;
    till.setSettings(u"[ApMindbox]\nurl = http://mind.test/sync?operation=Old&a=1\n"_s);
    FakeRestClient net({reply(200)});
    Interface().execute(u"Offline.Any"_s, {}, QString());
    QCOMPARE(net.transcript(),
             QStringList{u"POST http://mind.test/sync?endpointId=&operation=Offline.Any"_s});
}

/// The value must not turn the address into that of another server.
void TestApMindboxInterface::unreadableAddress()
{
    QueueDatabase till;
    till.setSettings(u"[ApMindbox]\nurl = http://mind.test:99999/sync\n"_s);
    FakeRestClient net({noConnection()});
    Interface().execute(u"Offline.Any"_s, {}, QString());
    QVERIFY(net.lastRequest().url.errorString().contains(u"http://mind.test:99999/sync"));
}

void TestApMindboxInterface::textsInTheQuery()
{
    QueueDatabase till;
    till.setSettings(u"[ApMindbox]\nurl = http://mind.test/sync\nendpoint = a&b=c+d%41 #е\n"_s);
    FakeRestClient net({reply(200)});
    Interface().execute(u"Offline.Any"_s, {}, QString());
    QCOMPARE(net.transcript(),
             QStringList{u"POST http://mind.test/sync?endpointId=a%26b%3Dc%2Bd%2541%20%23%D0%B5"
                         "&operation=Offline.Any"_s});
}

void TestApMindboxInterface::placeholdersInTexts()
{
    QueueDatabase till;
    till.setSettings(u"[ApMindbox]\nsecretKey = %1%2\n"
                     "[ApMindbox.Redirect]\nOffline.ConfirmMobilePhone = %2%1\n"_s);
    FakeRestClient net({reply(200)});
    Interface client;
    const LogCapture log(u"apmindbox"_s);
    client.confirmMobilePhone(u"%2"_s, u"%1"_s);
    QCOMPARE(log.lines(),
             (QStringList{u"INFO Подтверждение телефона '%2' кодом '%1'"_s,
                          u"DEBUG  выполнение метода 'Offline.ConfirmMobilePhone' -> '%2%1'"_s}));
    QCOMPARE(net.lastRequest().header(u"Authorization"_s), u"Mindbox secretKey=\"%1%2\""_s);
}

void TestApMindboxInterface::pointOfContact_data()
{
    QTest::addColumn<QString>("setting");
    QTest::addColumn<QString>("sent");
    QTest::newRow("not set") << u""_s << u"Offline"_s;
    QTest::newRow("set") << u"pointOfContact = Касса 7\n"_s << u"Касса 7"_s;
    QTest::newRow("set to nothing") << u"pointOfContact =\n"_s << u""_s;
}

void TestApMindboxInterface::pointOfContact()
{
    QFETCH(QString, setting);
    QFETCH(QString, sent);

    QueueDatabase till;
    till.setSettings(settings + setting);
    FakeRestClient net({reply(200)});
    const QJsonObject body =
        object(R"({"pointOfContact":{"is":"another"},"order":{"pointOfContact":"inner"}})");
    const QJsonObject asGiven = body;
    Interface().execute(u"Offline.Any"_s, body, QString());
    QJsonObject expected = object(R"({"order":{"pointOfContact":"inner"}})");
    expected.insert(u"pointOfContact"_s, sent);
    QCOMPARE(net.lastRequest().jsonObject(), expected);
    QCOMPARE(body, asGiven);
}

void TestApMindboxInterface::redirect()
{
    QueueDatabase till;
    till.setSettings(settings);
    FakeRestClient net({reply(200), reply(200), reply(200), reply(200)});
    Interface client;
    LogCapture log(u"apmindbox"_s);
    const auto shown = [&log, &client](const QString &operationName) {
        log.clear();
        client.execute(operationName, {}, QString());
        return log.lines().join(u'\n');
    };
    QCOMPARE(shown(u"Offline.GetCustomer"_s), u"DEBUG  выполнение метода 'Offline.GetCustomer'"_s);
    // Looked up at each request.
    till.setSettings(settings
                     + u"[ApMindbox.Redirect]\nOffline.GetCustomer = Till.GetCustomer\n"
                       "Offline.EditCustomer = Offline.EditCustomer\n"_s);
    QCOMPARE(shown(u"Offline.GetCustomer"_s),
             u"DEBUG  выполнение метода 'Offline.GetCustomer' -> 'Till.GetCustomer'"_s);
    QCOMPARE(shown(u"Offline.EditCustomer"_s),
             u"DEBUG  выполнение метода 'Offline.EditCustomer'"_s);
    QCOMPARE(shown(u"Offline.ChangeStatus"_s),
             u"DEBUG  выполнение метода 'Offline.ChangeStatus'"_s);
    const QString start = u"POST https://mind.test/v3/operations/sync"
                          "?endpointId=Trekraip.Till&operation="_s;
    QCOMPARE(net.transcript(),
             (QStringList{start + u"Offline.GetCustomer"_s, start + u"Offline.GetCustomer"_s,
                          start + u"Offline.EditCustomer"_s, start + u"Offline.ChangeStatus"_s}));
}

void TestApMindboxInterface::createdOrder_data()
{
    QTest::addColumn<http::Response>("answer");
    QTest::addColumn<bool>("fromQueue");
    QTest::addColumn<bool>("isQueued");
    QTest::addColumn<bool>("success");

    const auto rows = [](const char *name, const http::Response &answer, bool isQueued,
                         bool success) {
        QTest::addRow("%s", name) << answer << false << isQueued << success;
        QTest::addRow("%s, from the queue", name) << answer << true << false << success;
    };
    rows("refused", noConnection(), true, false);
    rows("no answer in time", timeout(), true, false);
    rows("cut off after 200", http::Response::failed(2, tr::Tr(u"x"_s), 200), true, false);
    rows("stalled after 200", http::Response::failed(4, tr::Tr(u"x"_s), 200), true, false);
    rows("500 without a body", reply(500), true, false);
    rows("500 with an empty object", reply(500, "{}"), true, false);
    rows("400 without a body", reply(400), true, false);
    rows("400 with an error", reply(400, R"({"status":"ProtocolError","errorMessage":"x"})"), false,
         false);
    rows("500 with an error", reply(500, R"({"errorMessage":"x"})"), false, false);
    rows("validation error", reply(200, R"({"status":"ValidationError"})"), false, false);
    rows("not processed", reply(200, R"({"order":{"processingStatus":"NotProcessed"}})"), false,
         false);
    rows("200 without a body", reply(200), false, false);
    rows("processed", reply(200, R"({"order":{"processingStatus":"Processed"}})"), false, true);
    rows("calculated", reply(200, R"({"order":{"processingStatus":"Calculated"}})"), false, true);
}

void TestApMindboxInterface::createdOrder()
{
    QFETCH(http::Response, answer);
    QFETCH(bool, fromQueue);
    QFETCH(bool, isQueued);
    QFETCH(bool, success);

    QueueDatabase till;
    const FixedTime clock(1'767'225'599); // 31.12.2025 23:59:59 UTC, the next day at the till
    FakeRestClient net({answer});
    Interface client;
    const LogCapture log(u"apmindbox"_s);
    const QJsonObject given = order;
    const CreateOrderResult result = client.createAuthorizedOrder(given, fromQueue);

    QCOMPARE(result.isSuccess(), success);
    QCOMPARE(result.noConnection,
             answer.isNetworkError()
                 || (answer.responseObject().isEmpty() && answer.status != 200));
    QCOMPARE(given, order);
    QCOMPARE(net.transcript().size(), 1);
    QVERIFY(!net.lastRequest().jsonObject().contains("executionDateTimeUtc"_L1));

    const QList<std::pair<QString, QJsonObject>> rows = queued(till);
    QCOMPARE(rows.size(), isQueued ? 1 : 0);
    QCOMPARE(log.lines().contains(u"INFO Отправка сообщения создания заказа в очередь"_s),
             isQueued);
    if (!isQueued)
        return;
    QCOMPARE(rows.first().first, u"apmindbox||"_s);
    QJsonObject payload = given;
    payload.insert(u"executionDateTimeUtc"_s, u"31.12.2025 23:59:59"_s);
    QCOMPARE(rows.first().second,
             (QJsonObject{{u"method"_s, u"create"_s}, {u"payload"_s, payload}}));
}

void TestApMindboxInterface::timeOfTheFirstAttempt()
{
    QueueDatabase till;
    FixedTime clock(1'767'225'599);
    FakeRestClient net({noConnection(), noConnection()});
    Interface client;
    QJsonObject given = order;
    client.createAuthorizedOrder(given, false);
    clock.set(1'767'225'600);
    // An order with a time gets the time of its attempt.
    given.insert(u"executionDateTimeUtc"_s, u"01.01.2000 00:00:00"_s);
    client.createAuthorizedOrder(given, false);

    QStringList times;
    for (const auto &row : queued(till))
        times.append(
            row.second.value("payload"_L1).toObject().value("executionDateTimeUtc"_L1).toString());
    QCOMPARE(times, (QStringList{u"31.12.2025 23:59:59"_s, u"01.01.2026 00:00:00"_s}));
    QCOMPARE(given.value("executionDateTimeUtc"_L1).toString(), u"01.01.2000 00:00:00"_s);
}

void TestApMindboxInterface::deferredChange()
{
    QueueDatabase till;
    const FakeRestClient net;
    Interface client;
    const LogCapture log(u"apmindbox"_s);
    const QJsonObject body = object(R"({"order":{"ids":{"till":"42"},"status":"Paid"}})");
    const OperationResult result = client.changeOrderStatus(body, false);

    QCOMPARE(log.lines(), QStringList{u"INFO Отправка сообщения подтверждения заказа в очередь"_s});
    QCOMPARE(net.transcript(), QStringList());
    QCOMPARE(static_cast<int>(result.status), 0);
    QVERIFY(!result.isSuccess());
    QVERIFY(!result.noConnection);
    QVERIFY(result.error.isEmpty());
    QCOMPARE(result.httpStatus, 0);
    QCOMPARE(result.networkError, 0);
    QVERIFY(result.response.isEmpty());

    const QList<std::pair<QString, QJsonObject>> rows = queued(till);
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows.first().first, u"apmindbox||"_s);
    QCOMPARE(rows.first().second, (QJsonObject{{u"method"_s, u"change"_s}, {u"payload"_s, body}}));
}

void TestApMindboxInterface::changeSentNow_data()
{
    QTest::addColumn<http::Response>("answer");
    QTest::addColumn<bool>("success");
    QTest::newRow("success") << reply(200, R"({"status":"Success"})") << true;
    QTest::newRow("error") << reply(200, R"({"status":"Success","errorMessage":"x"})") << false;
    QTest::newRow("no connection") << noConnection() << false;
}

void TestApMindboxInterface::changeSentNow()
{
    QFETCH(http::Response, answer);
    QFETCH(bool, success);

    QueueDatabase till;
    FakeRestClient net({answer});
    QCOMPARE(Interface().changeOrderStatus(order, true).isSuccess(), success);
    QVERIFY(!net.lastRequest().jsonObject().contains("executionDateTimeUtc"_L1));
    QCOMPARE(till.ids(), QList<int>());
}

void TestApMindboxInterface::queueThatCannotBeWritten()
{
    struct BrokenBroker : DBQueueBroker
    {
        void enqueue(const QString &, const QJsonObject &, const QString &) override
        {
            throw BasicException(u"нет базы"_s);
        }
    };

    const QueueDatabase till;
    BrokenBroker broken;
    DBQueueBroker *former = Singleton<DBQueueBroker>::replace(&broken);
    const auto restore = qScopeGuard([former] { Singleton<DBQueueBroker>::replace(former); });
    FakeRestClient net({noConnection()});
    Interface client;
    QVERIFY_EXCEPTION_THROWN(client.createAuthorizedOrder(order, false), BasicException);
    QVERIFY_EXCEPTION_THROWN(client.changeOrderStatus(order, false), BasicException);
}

void TestApMindboxInterface::unreadableAddressIsLogged()
{
    QueueDatabase till;
    till.setSettings(u"[ApMindbox]\nurl = http://mind box:99999/sync\n"_s);
    const LogCapture log(u"apmindbox"_s);
    const FakeRestClient net;
    const Interface client;
    QCOMPARE(log.lines(), QStringList{u"INFO  адрес сервера: http://mind box:99999/sync"_s});
}

QTEST_GUILESS_MAIN(TestApMindboxInterface)
#include "tst_apmindboxinterface.moc"
