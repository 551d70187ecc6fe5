#include "tests/handlers/support/onerequest.h"
#include "tests/support/fakerestclient.h"
#include "tests/support/logcapture.h"

#include <QJsonObject>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

using Headers = QMap<QString, QString>;

const QString address = u"\"url\":\"http://retail.test/a?b=1\",\"headers\":{\"X-Till\":3}"_s;
const QString opening = u"INFO Отправка сообщения 7"_s;
const Headers jsonType{{u"Content-Type"_s, u"application/json; charset=UTF-8"_s}};
const Headers given{{u"X-Till"_s, u"3"_s}};

QString message(const QString &rest)
{
    return u"{%1%2}"_s.arg(address, rest.isEmpty() ? u""_s : u","_s + rest);
}

QStringList failed(const http::Response &response)
{
    return {u"ERROR Ошибка при отправке сообщения: "_s + response.errorText.ru()};
}

} // namespace

/// The retail documents that go out in one HTTP request.
class TestRetailRequests : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void request_data();
    void request();
    void outcome_data();
    void outcome();
    void toleratedMarkdown_data();
    void toleratedMarkdown();
    void credentials_data();
    void credentials();
    void unreadableAddress();
    void certificate_data();
    void certificate();
};

void TestRetailRequests::request_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("body");
    QTest::addColumn<QByteArray>("verb");
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<Headers>("sentWith");
    QTest::addColumn<int>("timeout");

    const auto row = [](const char *name, const QString &type, const QString &rest,
                        const QByteArray &verb, const QByteArray &sent, const Headers &sentWith,
                        int timeout) {
        QTest::addRow("%s: %s", qPrintable(type), name)
            << type << message(rest) << verb << sent << sentWith << timeout;
    };
    const QString bytes = u"\"body\":\"<к %1>\""_s;
    const QString object = u"\"body\":{\"b\":[1,2.5],\"a\":\"ж\"}"_s;
    const QByteArray compact = "{\"a\":\"ж\",\"b\":[1,2.5]}";
    // clang-format off
    for (const auto &[type, verb] : {std::pair{u"excisemark"_s, "PUT"_ba}, {u"markdown"_s, "PUT"_ba}, {u"partialreservation"_s, "POST"_ba}}) {
        row("as prepared",         type, bytes + u",\"timeout\":7"_s, verb, "<к %1>", jsonType, 7);
        row("no timeout",          type, bytes, verb, "<к %1>", jsonType, 10);
        row("timeout 0 stays 0",   type, bytes + u",\"timeout\":0"_s, verb, "<к %1>", jsonType, 0);
        row("timeout no number",   type, bytes + u",\"timeout\":\"x\""_s, verb, "<к %1>", jsonType, 0);
        row("an object for bytes", type, object, verb, "", jsonType, 10);
        row("no body",             type, u""_s, verb, "", jsonType, 10);
    }
    for (const auto &[type, seconds] : {std::pair{u"onlinecheck"_s, 20}, {u"deferredcheck"_s, 10}}) {
        row("as prepared",         type, object + u",\"timeout\":7"_s, "PUT", compact, given, 7);
        row("no timeout",          type, object, "PUT", compact, given, seconds);
        row("timeout 0 stays 0",   type, object + u",\"timeout\":0"_s, "PUT", compact, given, 0);
        row("a text for an object",type, bytes, "PUT", "{}", given, seconds);
        row("no body",             type, u""_s, "PUT", "{}", given, seconds);
    }
    row("as prepared",             u"uzofd"_s, bytes + u",\"timeout\":7"_s, "POST", "<к %1>", jsonType, 10);
    row("no body",                 u"uzofd"_s, u""_s, "POST", "", jsonType, 10);
    row("as prepared",             u"questiontocashier"_s, bytes + u",\"timeout\":7"_s, "POST", "<к %1>", jsonType, 7);
    row("no timeout",              u"questiontocashier"_s, bytes, "POST", "<к %1>", jsonType, 0);
    // clang-format on
}

void TestRetailRequests::request()
{
    QFETCH(QString, type);
    QFETCH(QString, body);
    QFETCH(QByteArray, verb);
    QFETCH(QByteArray, sent);
    QFETCH(Headers, sentWith);
    QFETCH(int, timeout);

    const LogCapture log(type);
    FakeRestClient net({reply(200, "{\"errorCode\":5}")});
    QVERIFY(deliver(type, body));
    const FakeRestClient::Request made = net.lastRequest();
    QCOMPARE(net.transcript(),
             QStringList{QString::fromLatin1(verb) + u" http://retail.test/a?b=1"_s});
    QCOMPARE(made.body, sent);
    QCOMPARE(made.headers, sentWith);
    QCOMPARE(made.timeoutMs.value_or(-1), timeout * 1000);
    QVERIFY(made.logger);
    QCOMPARE(log.lines(), QStringList{opening});
}

void TestRetailRequests::outcome_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<http::Response>("answer");
    QTest::addColumn<bool>("finished");
    QTest::addColumn<QStringList>("lines");

    const std::pair<const char *, http::Response> answers[] = {
        {"200", reply(200, "nobody reads this")},
        {"204", reply(204)},
        {"302", reply(302)},
        {"400", reply(400)},
        {"404", reply(404)},
        {"500", reply(500, "{}")},
        {"no connection", noConnection()},
        {"no answer in time", timeout()},
        {"cut off", http::Response::failed(2, tr::Tr(u"оборвано"_s), 200)},
    };
    for (const auto &[name, answer] : answers) {
        for (const QString &type : {u"excisemark"_s, u"markdown"_s, u"partialreservation"_s,
                                    u"uzofd"_s, u"questiontocashier"_s}) {
            const bool isGood = answer.errorCode == 0;
            QTest::addRow("%s: %s", qPrintable(type), name)
                << type << answer << isGood << (isGood ? QStringList() : failed(answer));
        }
        // An answer with any status is a delivery; the handler does not log a lost one.
        for (const QString &type : {u"onlinecheck"_s, u"deferredcheck"_s})
            QTest::addRow("%s: %s", qPrintable(type), name)
                << type << answer << !answer.networkError << QStringList();
    }
}

void TestRetailRequests::outcome()
{
    QFETCH(QString, type);
    QFETCH(http::Response, answer);
    QFETCH(bool, finished);
    QFETCH(QStringList, lines);

    compareOutcome(type, message(u""_s), answer, finished, QStringList{opening} + lines);
}

void TestRetailRequests::toleratedMarkdown_data()
{
    QTest::addColumn<http::Response>("answer");
    QTest::addColumn<bool>("finished");
    QTest::addColumn<QStringList>("lines");

    const QString tolerated =
        u"WARN Метод выполнен с допустимой ошибкой, сообщение будет удалено из очереди"_s;
    const auto code = [](int status, const QJsonValue &value) {
        return json(status, {{u"errorCode"_s, value}});
    };
    const http::Response lost = noConnection();
    // clang-format off
    QTest::newRow("-2 with 400")           << code(400, -2) << true << failed(reply(400)) + QStringList{tolerated};
    QTest::newRow("-2 with 500")           << code(500, -2) << true << failed(reply(500)) + QStringList{tolerated};
    QTest::newRow("-2 with 200: not read") << code(200, -2) << true << QStringList();
    QTest::newRow("-1")                    << code(400, -1) << false << failed(reply(400));
    QTest::newRow("2")                     << code(400, 2) << false << failed(reply(400));
    QTest::newRow("-2 as a text")          << code(400, u"-2"_s) << false << failed(reply(400));
    QTest::newRow("-2 in a list")          << reply(400, "[{\"errorCode\":-2}]") << false << failed(reply(400));
    QTest::newRow("no code")               << json(400, {}) << false << failed(reply(400));
    QTest::newRow("not JSON")              << reply(400, "-2") << false << failed(reply(400));
    QTest::newRow("no answer")             << lost << false << failed(lost);
    // clang-format on
}

void TestRetailRequests::toleratedMarkdown()
{
    QFETCH(http::Response, answer);
    QFETCH(bool, finished);
    QFETCH(QStringList, lines);
    compareOutcome(u"markdown"_s, message(u""_s), answer, finished, QStringList{opening} + lines);
}

void TestRetailRequests::credentials_data()
{
    QTest::addColumn<QString>("rest");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("authorization");
    // clang-format off
    QTest::newRow("both")            << u"\"user\":\"till\",\"password\":\"p w\""_s << u"http://till:p%20w@retail.test/a?b=1"_s << u"Basic dGlsbA=="_s;
    QTest::newRow("odd signs")       << u"\"user\":\"a:b@%41\",\"password\":\"%41/\""_s << u"http://a%3Ab%40%2541:%2541%2F@retail.test/a?b=1"_s << u"Basic YTpiQCU0MQ=="_s;
    QTest::newRow("letters")         << u"\"user\":\"ж\",\"password\":\"p\""_s << u"http://%D0%B6:p@retail.test/a?b=1"_s << u"Basic 0LY="_s;
    QTest::newRow("the user alone")  << u"\"user\":\"till\""_s << u"http://retail.test/a?b=1"_s << u""_s;
    QTest::newRow("the password alone") << u"\"password\":\"p\""_s << u"http://retail.test/a?b=1"_s << u""_s;
    // clang-format on
}

void TestRetailRequests::credentials()
{
    QFETCH(QString, rest);
    QFETCH(QString, url);
    QFETCH(QString, authorization);
    FakeRestClient net({reply(200)});
    QVERIFY(deliver(u"questiontocashier"_s, message(rest)));
    QCOMPARE(QString::fromLatin1(net.lastRequest().url.toEncoded()), url);
    QCOMPARE(net.lastRequest().header(u"Authorization"_s), authorization);
    QCOMPARE(net.lastRequest().headers.size(), authorization.isEmpty() ? 1 : 2);
}

/// The value must not turn the address into that of another server.
void TestRetailRequests::unreadableAddress()
{
    FakeRestClient net({noConnection()});
    QVERIFY(!deliver(u"questiontocashier"_s, u"{\"url\":\"http://retail.test:99999/a\","
                                             "\"user\":\"till\",\"password\":\"p\"}"_s));
    QVERIFY(net.lastRequest().url.errorString().contains(u"http://retail.test:99999/a"));
}

void TestRetailRequests::certificate_data()
{
    QTest::addColumn<QString>("rest");
    QTest::addColumn<QStringList>("settings");
    QTest::newRow("path and password")
        << u"\"certificatePath\":\"/c.p12\",\"certificatePassword\":\"p\""_s
        << QStringList{u"setCertificatePath /c.p12"_s, u"setCertificatePassword p"_s};
    QTest::newRow("a path alone") << u"\"certificatePath\":\"/c.pem\""_s
                                  << QStringList{u"setCertificatePath /c.pem"_s,
                                                 u"setCertificatePassword "_s};
    QTest::newRow("an empty path")
        << u"\"certificatePath\":\"\",\"certificatePassword\":\"p\""_s << QStringList();
    QTest::newRow("no path") << u"\"certificatePassword\":\"p\""_s << QStringList();
}

void TestRetailRequests::certificate()
{
    QFETCH(QString, rest);
    QFETCH(QStringList, settings);
    FakeRestClient net({reply(200)});
    QVERIFY(deliver(u"uzofd"_s, message(rest)));
    QCOMPARE(net.steps(), QStringList{u"setTimeout 10"_s} + settings
                              + QStringList{u"POST http://retail.test/a?b=1"_s});
}

QTEST_GUILESS_MAIN(TestRetailRequests)
#include "tst_retailrequests.moc"
