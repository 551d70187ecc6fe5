#include "handlers/common/preparedrequest.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

using HeaderMap = QHash<QString, QString>;

Message messageOf(const QByteArray &body)
{
    Message message;
    message.body = QJsonDocument::fromJson(body).object().toVariantMap();
    return message;
}

const QByteArray prepared =
    R"({"url": "http://till.test/путь", "headers": {"X-Key": 5}, "body": "<к/>", "timeout": 7})";

} // namespace

class TestPreparedRequest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void isReadFromItsMessage();
    void absentKeysReadAsEmpty();
    void body_data();
    void body();
    void headers_data();
    void headers();
    void timeout_data();
    void timeout();
    void address_data();
    void address();
    void credentials_data();
    void credentials();
};

void TestPreparedRequest::isReadFromItsMessage()
{
    const PreparedRequest request = readRequest(messageOf(prepared), {.verb = Verb::WholePut});
    QCOMPARE(request.verb, Verb::WholePut);
    QCOMPARE(request.url.toEncoded(), "http://till.test/%D0%BF%D1%83%D1%82%D1%8C");
    QCOMPARE(request.headers, (HeaderMap{{u"X-Key"_s, u"5"_s}}));
    QCOMPARE(request.content(), QByteArray("<к/>"));
    QCOMPARE(request.timeoutSeconds, 7);
}

void TestPreparedRequest::absentKeysReadAsEmpty()
{
    const PreparedRequest request = readRequest(messageOf("{}"));
    QCOMPARE(request.verb, Verb::Post);
    QVERIFY(request.url.isEmpty());
    QVERIFY(request.headers.isEmpty());
    QVERIFY(request.content().isEmpty());
    QCOMPARE(request.timeoutSeconds, 0);
}

void TestPreparedRequest::body_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<Payload>("payload");
    QTest::addColumn<bool>("isDocument");
    QTest::addColumn<QByteArray>("content");

    const QByteArray object = R"({"body": {"b": 1, "a": [2]}})";
    const QByteArray array = R"({"body": [{"a": 1}, 2]})";
    const QByteArray text = R"({"body": "[1]"})";
    // clang-format off
    QTest::newRow("bytes")               << text   << Payload::Bytes         << false << QByteArray("[1]");
    QTest::newRow("object for bytes")    << object << Payload::Bytes         << false << QByteArray();
    QTest::newRow("object")              << object << Payload::Object        << true  << QByteArray(R"({"a":[2],"b":1})");
    QTest::newRow("text for an object")  << text   << Payload::Object        << true  << QByteArray("{}");
    QTest::newRow("map")                 << object << Payload::Map           << true  << QByteArray(R"({"a":[2],"b":1})");
    QTest::newRow("array")               << array  << Payload::Array         << true  << QByteArray(R"([{"a":1},2])");
    QTest::newRow("object for an array") << object << Payload::Array         << true  << QByteArray("[]");
    QTest::newRow("not read")            << object << Payload::EmptyDocument << true  << QByteArray();
    // clang-format on
}

void TestPreparedRequest::body()
{
    QFETCH(QByteArray, body);
    QFETCH(Payload, payload);
    QFETCH(bool, isDocument);
    QFETCH(QByteArray, content);

    const PreparedRequest request = readRequest(messageOf(body), {.payload = payload});
    QCOMPARE(std::holds_alternative<QJsonDocument>(request.body), isDocument);
    QCOMPARE(request.content(), content);
}

void TestPreparedRequest::headers_data()
{
    QTest::addColumn<Headers>("rule");
    QTest::addColumn<HeaderMap>("expected");

    const HeaderMap own{{u"X-Key"_s, u"5"_s}};
    const HeaderMap json{{u"Content-Type"_s, u"application/json; charset=UTF-8"_s}};
    QTest::newRow("the message's") << Headers::FromMessage << own;
    QTest::newRow("the message's object") << Headers::FromMessageObject << own;
    QTest::newRow("JSON alone") << Headers::JsonContentType << json;
    QTest::newRow("none") << Headers::Empty << HeaderMap();
}

void TestPreparedRequest::headers()
{
    QFETCH(Headers, rule);
    QFETCH(HeaderMap, expected);

    QCOMPARE(readRequest(messageOf(prepared), {.headers = rule}).headers, expected);
}

void TestPreparedRequest::timeout_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("fromMessage");
    QTest::addColumn<int>("expected");

    QTest::newRow("named") << QByteArray(R"({"timeout": 7})") << 10 << 7;
    QTest::newRow("absent") << QByteArray("{}") << 10 << 10;
    QTest::newRow("0 stays 0") << QByteArray(R"({"timeout": 0})") << 10 << 0;
    QTest::newRow("not a number") << QByteArray(R"({"timeout": "abc"})") << 10 << 0;
}

void TestPreparedRequest::timeout()
{
    QFETCH(QByteArray, body);
    QFETCH(int, fromMessage);
    QFETCH(int, expected);

    const Message message = messageOf(body);
    const auto seconds = [&message](const Timeout &rule) {
        return readRequest(message, {.timeout = rule}).timeoutSeconds;
    };
    QCOMPARE(seconds(Timeout::fromMessage(fromMessage)), expected);
    QCOMPARE(seconds(Timeout::fixed(15)), 15);
    QVERIFY(!seconds(Timeout::unset()));
}

void TestPreparedRequest::address_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("expected");

    // clang-format off
    QTest::newRow("as written")   << QByteArray(R"({"at": "https://h.test:1/a?b=%20"})") << QByteArray("https://h.test:1/a?b=%20");
    QTest::newRow("blank")        << QByteArray(R"({"at": "http://h.test/a b"})")        << QByteArray("http://h.test/a%20b");
    QTest::newRow("lone percent") << QByteArray(R"({"at": "http://h.test/5%"})")         << QByteArray("http://h.test/5%25");
    QTest::newRow("unreadable")   << QByteArray(R"({"at": "http://h.test:x/"})")         << QByteArray();
    QTest::newRow("a map")        << QByteArray(R"({"at": {"url": "http://h.test/"}})")  << QByteArray();
    QTest::newRow("absent")       << QByteArray("{}")                                    << QByteArray();
    // clang-format on
}

void TestPreparedRequest::address()
{
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, expected);

    const Message message = messageOf(body);
    QCOMPARE(messageAddress(message, u"at"_s).toEncoded(), expected);
    // Another text between them, since the last text is cached.
    QCOMPARE(addressOf(u"http://other.test/"_s).host(), u"other.test"_s);
    QCOMPARE(messageAddress(message, u"at"_s).toEncoded(), expected);
    QCOMPARE(messageAddress(message, u"at"_s).toEncoded(), expected);
}

void TestPreparedRequest::credentials_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("as they stand")
        << u"http://h.test/a"_s << QByteArray("http://u%40:p%2540@h.test/a");
    QTest::newRow("replaced") << u"http://x:y@h.test/"_s
                              << QByteArray("http://u%40:p%2540@h.test/");
    QTest::newRow("unreadable stays so") << u"http://h.test:x/"_s << QByteArray();
    QTest::newRow("empty stays so") << QString() << QByteArray();
}

void TestPreparedRequest::credentials()
{
    QFETCH(QString, address);
    QFETCH(QByteArray, expected);

    QUrl url = addressOf(address);
    setCredentials(url, u"u@"_s, u"p%40"_s);
    QCOMPARE(url.toEncoded(), expected);
}

QTEST_GUILESS_MAIN(TestPreparedRequest)
#include "tst_preparedrequest.moc"
