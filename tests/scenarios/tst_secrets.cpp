#include "tests/scenarios/secrets.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

using namespace Qt::StringLiterals;

/// Which values are secrets of a scenario, and where in the log they are found.
class TestSecrets : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void collected_data();
    void collected();
    void fromOtherPlaces();
    void leaks_data();
    void leaks();
    void leaksInTheJournal_data();
    void leaksInTheJournal();
    void placesHaveReasons();
};

namespace {

stand::Scenario scenarioWith(const QString &body)
{
    stand::Scenario scenario;
    scenario.messages.append({u"cardlab"_s, body, QString(), QString(), {}});
    return scenario;
}

} // namespace

void TestSecrets::collected_data()
{
    QTest::addColumn<QString>("body");
    QTest::addColumn<QStringList>("expected");

    // clang-format off
    QTest::newRow("password")               << uR"({"password": "geheim"})"_s                      << QStringList{u"geheim"_s};
    QTest::newRow("deep in lists")          << uR"({"a": [{"b": {"accessToken": "t-12345"}}]})"_s  << QStringList{u"t-12345"_s};
    QTest::newRow("certificate")            << uR"({"certificatePassword": "p12pass"})"_s          << QStringList{u"p12pass"_s};
    QTest::newRow("header")                 << uR"({"headers": {"X-Api-Key": "k-777"}})"_s         << QStringList{u"k-777"_s};
    QTest::newRow("a scheme and its")       << uR"({"headers": {"Authorization": "Bearer eyJ0"}})"_s << QStringList{u"Bearer eyJ0"_s, u"eyJ0"_s};
    QTest::newRow("in an address")          << uR"({"url": "http://till:geheim@host/?token=t-12345"})"_s << QStringList{u"geheim"_s, u"t-12345"_s};
    QTest::newRow("JSON in a text")         << uR"({"data": "{\"password\":\"geheim\"}"})"_s       << QStringList{u"geheim"_s};
    QTest::newRow("a path is not a secret") << uR"({"privateKeyPath": "/certs/till.key"})"_s       << QStringList{};
    QTest::newRow("too short to tell")      << uR"({"password": "p"})"_s                           << QStringList{};
    QTest::newRow("no secret's name")       << uR"({"sum": "199050"})"_s                           << QStringList{};
    // clang-format on
}

void TestSecrets::collected()
{
    QFETCH(QString, body);
    QFETCH(QStringList, expected);

    QStringList values = Secrets(scenarioWith(body)).values().values();
    values.sort();
    expected.sort();
    QCOMPARE(values, expected);
}

void TestSecrets::fromOtherPlaces()
{
    stand::Scenario scenario;
    scenario.settings[u"Mindbox"_s].insert(u"secretKey"_s, u"from-settings"_s);
    scenario.files.insert(u"/a.ini"_s, u"[atolpay]\ntoken = from-file\n"_s);
    scenario.certificates.insert(u"/a.p12"_s, u"from-certificate"_s);
    scenario.environment.insert(u"TILL_PASSWORD"_s, u"from-environment"_s);
    rig::PeerScript peer;
    rig::Exchange exchange;
    exchange.headers = QMap<QString, QString>{{u"Authorization"_s, u"from-request"_s}};
    exchange.reply.headers.insert(u"Set-Cookie"_s, u"from-reply"_s);
    exchange.reply.body = R"({"access_token": "from-body"})";
    peer.exchanges.append(exchange);
    scenario.peers.append(peer);

    QStringList values = Secrets(scenario).values().values();
    values.sort();
    QCOMPARE(values,
             (QStringList{u"from-body"_s, u"from-certificate"_s, u"from-environment"_s,
                          u"from-file"_s, u"from-reply"_s, u"from-request"_s, u"from-settings"_s}));
}

void TestSecrets::leaks_data()
{
    QTest::addColumn<QString>("level");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("leaks");

    // clang-format off
    QTest::newRow("another line")            << u"INFO"_s  << u"Отправка сообщения geheim"_s                    << true;
    QTest::newRow("quoted")                  << u"WARN"_s  << u"Пароль 'geheim' неверен"_s                      << true;
    QTest::newRow("in a longer word")        << u"INFO"_s  << u"geheimnis"_s                                    << false;
    QTest::newRow("there, and again alone")  << u"INFO"_s  << u"geheimnis geheim"_s                             << true;
    QTest::newRow("the row's body")          << u"INFO"_s  << u"Обработка сообщения: {\"password\":\"geheim\"}"_s << false;
    QTest::newRow("the row's body as error") << u"ERROR"_s << u"Обработка сообщения: {\"password\":\"geheim\"}"_s << true;
    QTest::newRow("body of an exchange")     << u"DEBUG"_s << u"Запрос POST http://h/, байт: 6; заголовки: [A: b]; тело: geheim"_s << false;
    QTest::newRow("the same at info level")  << u"INFO"_s  << u"Запрос POST http://h/, байт: 6; заголовки: [A: b]; тело: geheim"_s << true;
    QTest::newRow("header of an exchange")   << u"DEBUG"_s << u"Запрос POST http://h/, байт: 6; заголовки: [A: geheim]; тело: "_s << true;
    QTest::newRow("address of an exchange")  << u"DEBUG"_s << u"Запрос GET http://h/?a=geheim, байт: 0; заголовки: []; тело: "_s << true;
    QTest::newRow("a second line")           << u"INFO"_s  << u"Обработка сообщения: {}\ngeheim"_s             << true;
    // clang-format on
}

void TestSecrets::leaks()
{
    QFETCH(QString, level);
    QFETCH(QString, text);
    QFETCH(bool, leaks);

    const Secrets secrets(scenarioWith(u"{\"password\": \"geheim\"}"_s));
    QCOMPARE(secrets.leaks({{level, u"cardlab"_s, text}}).size(), int(leaks));
}

void TestSecrets::leaksInTheJournal_data()
{
    QTest::addColumn<QString>("row");
    QTest::addColumn<bool>("leaks");
    QTest::newRow("in a reference")
        << u"outcome 1 17 cardlab **** /v1/geheim/send delivered"_s << true;
    QTest::newRow("in a body") << u"outcome {\"password\":\"geheim\"}"_s << true;
    QTest::newRow("in a longer word") << u"outcome geheimnis"_s << false;
}

void TestSecrets::leaksInTheJournal()
{
    QFETCH(QString, row);
    QFETCH(bool, leaks);
    const Secrets secrets(scenarioWith(u"{\"password\": \"geheim\"}"_s));
    QCOMPARE(secrets.journalLeaks({row}).size(), int(leaks));
}

void TestSecrets::placesHaveReasons()
{
    const QList<SecretPlace> places = secretPlaces();
    for (const SecretPlace &place : places) {
        const QRegularExpression pattern(place.record);
        QVERIFY2(pattern.isValid() && pattern.captureCount() == 1, qPrintable(place.record));
        QVERIFY(place.record.startsWith(u'^') && place.record.endsWith(u'$'));
        QVERIFY(!place.reason.isEmpty());
    }
}

QTEST_GUILESS_MAIN(TestSecrets)
#include "tst_secrets.moc"
