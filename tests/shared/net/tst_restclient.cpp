#include "rig/loopbackserver.h"
#include "shared/core/mockfactory.h"
#include "shared/net/restclient.h"
#include "tests/support/logcapture.h"
#include "tests/support/testsettings.h"
#include "tests/support/vtable.h"

#include <log4qt/logmanager.h>

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTest>

#include <future>
#include <thread>

using namespace Qt::StringLiterals;
using rig::LoopbackServer;
using Reply = LoopbackServer::Reply;

using Call = std::function<void(RestClient &, const QUrl &)>;
Q_DECLARE_METATYPE(Call)
Q_DECLARE_METATYPE(LoopbackServer::Reply)

namespace {

const RestClient::Headers noHeaders;
constexpr int mebibyte = 1024 * 1024;

QJsonDocument object(const QString &key, const QJsonValue &value)
{
    return QJsonDocument(QJsonObject{{key, value}});
}

http::Params params(const QByteArray &method, const QUrl &url, const QByteArray &body = {})
{
    http::Params result;
    result.method = method;
    result.url = url;
    result.body = body;
    return result;
}

/// `bytes` as a server sends them with `Content-Encoding: deflate`.
QByteArray deflated(const QByteArray &bytes)
{
    return qCompress(bytes, 9).mid(4);
}

/// For tests that count connections: libcurl keeps five in a thread and closes one beyond that, which is
/// any of those that were used within the same millisecond.
template <typename Function>
auto inThread(const Function &function)
{
    return std::async(std::launch::async, function).get();
}

/// "{\"text\":\"Чек\"}", as `gzip -n` packs it.
QByteArray zipped()
{
    return QByteArray::fromBase64("H4sIAAAAAAAAA6tWKkmtKFGyUrqw/MLWC7uUagGoOR7vEQAAAA==");
}

/// Gives access to the last operation of QObject.
class LastOfQObject : public QObject
{
public:
    static int slot() { return slotOf(&LastOfQObject::disconnectNotify); }
};

} // namespace

class TestRestClient : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void operationsKeepTheirPlaces();
    void operations_data();
    void operations();
    void callersHeadersWin();
    void headersOfItsOwn();
    void nothingIsLeftOfTheRequestBefore();
    void headersCannotBeInjected();
    void warnsOfHeadersThatAreLeftOut();
    void framingFollowsFromTheBody();
    void addresses_data();
    void addresses();
    void unusableAddresses();
    void unusableVerbs_data();
    void unusableVerbs();
    void multipart();

    void statuses_data();
    void statuses();
    void networkFailures_data();
    void networkFailures();
    void refusedConnection();
    void timeouts_data();
    void timeouts();
    void resetsResultsAtEachExchange();
    void jsonReplies_data();
    void jsonReplies();

    void bodyLimit_data();
    void bodyLimit();
    void unpacks_data();
    void unpacks();
    void keepsWhatItCannotUnpack_data();
    void keepsWhatItCannotUnpack();
    void packedAnswersWithoutABody();
    void codingsOutsideTheHead();
    void largeHeaders_data();
    void largeHeaders();
    void longTrailer();
    void longRequestHead_data();
    void longRequestHead();

    void keepsConnections();
    void reconnectsAfterAFailure();
    void replacesAConnectionThatWasClosed();
    void repeatsOnlyWhatMayBeRepeated_data();
    void repeatsOnlyWhatMayBeRepeated();
    void threadsHaveTheirOwnConnections();
    void hostThatClosesKeptConnections_data();
    void hostThatClosesKeptConnections();
    void announcedCloseIsNoReason();

    void proxyFromTheSettingsOnly();
    void hostsWithoutProxy_data();
    void hostsWithoutProxy();
    void tunnelIsAskedForByName();
    void proxyFailures_data();
    void proxyFailures();
    void proxyStatusOfAServer();
    void unusableProxies_data();
    void unusableProxies();

    void logsAnExchange();
    void logsCompactly();
    void logsNothingAboveDebugLevel();
    void masksSecretsInTheLog();
    void cutsLongTextsInTheLog();
    void cutsManyHeaderLinesInTheLog();
    void errorTextsHoldNoSecret();
};

void TestRestClient::operationsKeepTheirPlaces()
{
    using Client = RestClient;
    using Url = const QUrl &;
    using Headers = const RestClient::Headers &;
    const QList<int> places = {
        slotOf(&Client::request),
        slotOf(&Client::get),
        slotOf(&Client::send),
        slotOf(static_cast<void (Client::*)(Url, const QByteArray &, Headers)>(&Client::post)),
        slotOf(static_cast<void (Client::*)(Url, const QJsonDocument &, Headers)>(&Client::post)),
        slotOf(&Client::put),
        slotOf(&Client::errorCode),
        slotOf(&Client::statusCode),
        slotOf(&Client::errorText),
        slotOf(&Client::responseVariant),
        slotOf(&Client::responseJson),
        slotOf(&Client::responseBody),
        slotOf(&Client::setTimeout),
        slotOf(&Client::setTimeoutMs),
        slotOf(&Client::setCertificatePath),
        slotOf(&Client::setCertificatePassword),
        slotOf(&Client::setPrivateKeyPath),
        slotOf(&Client::hasResponse),
        slotOf(&Client::isNetworkError),
        slotOf(&Client::response),
        slotOf(&Client::setSecretHeaders),
    };
    QCOMPARE(places.size(), 21);
    for (int index = 0; index < places.size(); ++index)
        QCOMPARE(places.at(index), LastOfQObject::slot() + 1 + index);
    QCOMPARE(slotOf(&Client::setLogger), -1);
    QCOMPARE(slotOf(&Client::setCompactLogs), -1);
}

void TestRestClient::operations_data()
{
    QTest::addColumn<Call>("call");
    QTest::addColumn<QByteArray>("verb");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("contentLength");

    const auto row = [](const char *name, const Call &call, const char *verb, const char *body,
                        const char *contentType, const char *contentLength) {
        QTest::newRow(name) << call << QByteArray(verb) << QByteArray(body)
                            << QByteArray(contentType) << QByteArray(contentLength);
    };
    using Client = RestClient;
    using Operation = QNetworkAccessManager;
    const QJsonDocument document = object(u"a"_s, 1);
    const auto request = [](int verb, const QJsonDocument &body) -> Call {
        return [=](Client &c, const QUrl &url) {
            c.request(verb, url, body, noHeaders);
        };
    };
    const auto send = [](const char *method, const char *body) -> Call {
        return [=](Client &c, const QUrl &url) {
            c.send(params(method, url, body));
        };
    };
    const char *const json = "application/json";

    // clang-format off
    row("HEAD by number",         request(Operation::HeadOperation, document),     "HEAD",   "",          "",   nullptr);
    row("GET by number",          request(Operation::GetOperation, {}),            "GET",    "",          "",   nullptr);
    row("GET has no body",        request(Operation::GetOperation, document),      "GET",    "",          "",   nullptr);
    row("PUT by number",          request(Operation::PutOperation, document),      "PUT",    "{\"a\":1}", json, "7");
    row("POST by number",         request(Operation::PostOperation, document),     "POST",   "{\"a\":1}", json, "7");
    row("POST empty by number",   request(Operation::PostOperation, {}),           "POST",   "",          "",   "0");
    row("DELETE by number",       request(Operation::DeleteOperation, {}),         "DELETE", "",          "",   nullptr);
    row("DELETE with a body",     request(Operation::DeleteOperation, document),   "DELETE", "{\"a\":1}", json, "7");
    row("get",                    [](Client &c, const QUrl &url) { c.get(url, {}, noHeaders); },                       "GET",  "",          "",   nullptr);
    row("get ignores a document", [](Client &c, const QUrl &url) { c.get(url, object(u"a"_s, 1), noHeaders); },        "GET",  "",          "",   nullptr);
    row("post bytes",             [](Client &c, const QUrl &url) { c.post(url, QByteArray("<a/>"), noHeaders); },      "POST", "<a/>",      "",   "4");
    row("post no bytes",          [](Client &c, const QUrl &url) { c.post(url, QByteArray(), noHeaders); },            "POST", "",          "",   "0");
    row("post JSON",              [](Client &c, const QUrl &url) { c.post(url, object(u"a"_s, 1), noHeaders); },       "POST", "{\"a\":1}", json, "7");
    row("post an empty object",   [](Client &c, const QUrl &url) { c.post(url, QJsonDocument(QJsonObject()), noHeaders); }, "POST", "{}",   json, "2");
    row("post an empty document", [](Client &c, const QUrl &url) { c.post(url, QJsonDocument(), noHeaders); },         "POST", "",          "",   "0");
    row("put bytes",              [](Client &c, const QUrl &url) { c.put(url, "abc", noHeaders); },                    "PUT",  "abc",       "",   "3");
    row("put no bytes",           [](Client &c, const QUrl &url) { c.put(url, {}, noHeaders); },                       "PUT",  "",          "",   "0");
    row("send PATCH",             send("PATCH", "{}"),                             "PATCH",  "{}",        "",   "2");
    row("send DELETE",            send("DELETE", ""),                              "DELETE", "",          "",   nullptr);
    row("send GET with a body",   send("GET", "q"),                                "GET",    "q",         "",   "1");
    row("send HEAD",              send("HEAD", "q"),                               "HEAD",   "",          "",   nullptr);
    row("send OPTIONS",           send("OPTIONS", ""),                             "OPTIONS", "",         "",   nullptr);
    row("send lower case",        send("put", "q"),                                "put",    "q",         "",   "1");
    row("send: body, no verb",    send("", "q"),                                   "POST",   "q",         "",   "1");
    row("send: nothing",          send("", ""),                                    "GET",    "",          "",   nullptr);
    // clang-format on
}

void TestRestClient::operations()
{
    QFETCH(Call, call);
    LoopbackServer server;
    RestClient client;
    call(client, server.url(u"/path?a=b"_s));

    QCOMPARE(client.errorText().ru(), QString());
    QCOMPARE(client.errorCode(), 0);
    QCOMPARE(server.requests().size(), 1);
    const auto request = server.requests().constFirst();
    QTEST(request.verb, "verb");
    QCOMPARE(request.path, "/path");
    QCOMPARE(request.query, "a=b");
    QTEST(request.body, "body");
    QTEST(request.header("Content-Type"), "contentType");
    QTEST(request.header("Content-Length"), "contentLength");
    QVERIFY(request.headerValues("Expect").isEmpty());
    QVERIFY(request.headerValues("Transfer-Encoding").isEmpty());
}

void TestRestClient::callersHeadersWin()
{
    LoopbackServer server;
    RestClient client;
    client.post(server.url(u"/"_s), object(u"a"_s, 1),
                {{u"content-type"_s, u"application/vnd.till+json"_s},
                 {u"User-Agent"_s, u"till"_s},
                 {u"Accept"_s, u"text/xml"_s},
                 {u"Accept-Encoding"_s, u"identity"_s},
                 {u"Host"_s, u"service.example"_s},
                 {u"X-Empty"_s, u""_s},
                 {u"X-Name"_s, u"Касса"_s}});
    QCOMPARE(client.errorCode(), 0);
    const auto request = server.requests().constFirst();
    const auto only = [](const char *value) {
        return QList<QByteArray>{value};
    };
    QCOMPARE(request.headerValues("Content-Type"), only("application/vnd.till+json"));
    QCOMPARE(request.headerValues("User-Agent"), only("till"));
    QCOMPARE(request.headerValues("Accept"), only("text/xml"));
    QCOMPARE(request.headerValues("Accept-Encoding"), only("identity"));
    QCOMPARE(request.headerValues("Host"), only("service.example"));
    QCOMPARE(request.headerValues("X-Empty"), only(""));
    QCOMPARE(request.headerValues("X-Name"), only("Касса"));
}

void TestRestClient::headersOfItsOwn()
{
    LoopbackServer server;
    RestClient client;
    client.post(server.url(u"/"_s), QByteArray(3 * mebibyte, 'x'), noHeaders);
    const auto request = server.requests().constFirst();
    QCOMPARE(request.header("User-Agent"), "queue/" QUEUE_VERSION);
    // What a server sends unpacked cannot be unpacked wrongly.
    QVERIFY(request.headerValues("Accept-Encoding").isEmpty());
    QCOMPARE(request.body.size(), 3 * mebibyte);
    QVERIFY(request.headerValues("Expect").isEmpty());
}

/// A worker keeps what the request before was made of.
void TestRestClient::nothingIsLeftOfTheRequestBefore()
{
    struct Sent
    {
        QString user;
        QString path;
        RestClient::Headers headers;
    };
    const Sent plain = {{}, u"/a?x=1"_s, {{u"X-Shop"_s, u"1"_s}}};
    const Sent named = {u"till:key"_s, u"/b"_s, {{u"X-Shop"_s, u"2"_s}, {u"User-Agent"_s, u"t"_s}}};
    const Sent bare = {{}, u"/b"_s, noHeaders};
    const Sent sameNames = {{}, u"/b"_s, {{u"X-Shop"_s, u"1"_s}, {u"User-Agent"_s, u"t"_s}}};
    const QList<Sent> all = {plain, named, bare, sameNames, named, plain, plain, bare};

    LoopbackServer server;
    for (const Sent &sent : all) {
        QUrl url = server.url(sent.path);
        url.setUserInfo(sent.user);
        RestClient().post(url, QByteArray("x"), sent.headers);
    }
    QCOMPARE(server.requests().size(), all.size());
    for (qsizetype i = 0; i < all.size(); ++i) {
        const auto request = server.requests().at(i);
        const Sent &sent = all.at(i);
        QCOMPARE(request.target, sent.path.toUtf8());
        QCOMPARE(request.header("X-Shop"), sent.headers.value(u"X-Shop"_s).toUtf8());
        QCOMPARE(
            request.header("User-Agent"),
            sent.headers.value(u"User-Agent"_s, QStringLiteral("queue/" QUEUE_VERSION)).toUtf8());
        QCOMPARE(request.header("Authorization"),
                 sent.user.isEmpty() ? QByteArray() : "Basic " + sent.user.toUtf8().toBase64());
    }
    QCOMPARE(server.connectionCount(), 1);
}

void TestRestClient::headersCannotBeInjected()
{
    LoopbackServer server;
    RestClient client;
    client.post(server.url(u"/"_s), QByteArray("x"),
                {{u"X-Token"_s, u" abc\r\nX-Injected: 1\n"_s},
                 {u"X-Bad\r\nX-Injected"_s, u"1"_s},
                 {u"X Bad"_s, u"1"_s},
                 {u""_s, u"1"_s}});
    QCOMPARE(client.errorCode(), 0);
    const auto request = server.requests().constFirst();
    QCOMPARE(request.header("X-Token"), "abc  X-Injected: 1");
    for (const auto &[name, value] : request.headers)
        QVERIFY2(!name.contains("Injected") && !name.contains("Bad") && !name.isEmpty(), name);
}

/// A header that is missing at the service would be looked for there.
void TestRestClient::warnsOfHeadersThatAreLeftOut()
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

void TestRestClient::framingFollowsFromTheBody()
{
    LoopbackServer server;
    RestClient client;
    client.put(server.url(u"/"_s), "12345",
               {{u"content-length"_s, u"3"_s},
                {u"Transfer-Encoding"_s, u"chunked"_s},
                {u"Expect"_s, u"100-continue"_s}});
    QCOMPARE(client.errorCode(), 0);
    const auto request = server.requests().constFirst();
    QCOMPARE(request.body, "12345");
    QCOMPARE(request.headerValues("Content-Length"), QList<QByteArray>{"5"});
    QVERIFY(request.headerValues("Transfer-Encoding").isEmpty());
    QVERIFY(request.headerValues("Expect").isEmpty());
}

void TestRestClient::addresses_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QByteArray>("target");
    // The server plays a proxy, so the request line shows the whole address.
    // clang-format off
    QTest::newRow("no path")          << u"http://service.test"_s                   << QByteArray("http://service.test/");
    QTest::newRow("query only")       << u"http://service.test?a=1"_s               << QByteArray("http://service.test/?a=1");
    QTest::newRow("fragment")         << u"http://service.test/a#part"_s            << QByteArray("http://service.test/a");
    QTest::newRow("Cyrillic path")    << u"http://service.test/чек"_s               << QByteArray("http://service.test/%D1%87%D0%B5%D0%BA");
    QTest::newRow("Cyrillic query")   << u"http://service.test/?имя=Иван Ы"_s       << QByteArray("http://service.test/?%D0%B8%D0%BC%D1%8F=%D0%98%D0%B2%D0%B0%D0%BD%20%D0%AB");
    QTest::newRow("Cyrillic host")    << u"http://касса.рф/"_s                      << QByteArray("http://xn--80aa2a3aa.xn--p1ai/");
    QTest::newRow("encoded already")  << u"http://service.test/a%2Fb?c=%26%20"_s    << QByteArray("http://service.test/a%2Fb?c=%26%20");
    QTest::newRow("plus stays")       << u"http://service.test/?c=a+b"_s            << QByteArray("http://service.test/?c=a+b");
    QTest::newRow("dots stay")        << u"http://service.test/a/../b/./c"_s        << QByteArray("http://service.test/a/../b/./c");
    QTest::newRow("slashes stay")     << u"http://service.test//a//b"_s             << QByteArray("http://service.test//a//b");
    QTest::newRow("port")             << u"http://service.test:8080/"_s             << QByteArray("http://service.test:8080/");
    QTest::newRow("upper case")       << u"HTTP://Service.Test/A"_s                 << QByteArray("http://service.test/A");
    QTest::newRow("brackets, braces") << u"http://service.test/?a[]={1|2}^"_s       << QByteArray("http://service.test/?a[]=%7B1%7C2%7D%5E");
    // clang-format on
}

void TestRestClient::addresses()
{
    QFETCH(QString, address);
    LoopbackServer proxy;
    const TestSettings settings(u"[network]\nproxy = http://127.0.0.1:%1\n"_s.arg(proxy.port()));
    RestClient client;
    client.get(QUrl(address), {}, noHeaders);
    QCOMPARE(client.errorText().ru(), QString());
    QTEST(proxy.requests().constFirst().target, "target");
}

void TestRestClient::unusableAddresses()
{
    const QString port = u"порт должен быть числом от 1 до 65535"_s;
    struct Row
    {
        QUrl url;
        QString text;
    };
    const Row rows[] = {
        {QUrl(), u"Не указан адрес запроса"_s},
        {QUrl(u"http://127.0.0.1:99999/a"_s),
         u"Недопустимый адрес запроса 'http://127.0.0.1:99999/a': %1"_s.arg(port)},
        {QUrl(u"ftp://127.0.0.1/file"_s),
         u"Недопустимый адрес запроса 'ftp://127.0.0.1/file': адрес должен начинаться с http:// или "
         "https://"_s},
    };
    for (const auto &[url, text] : rows) {
        RestClient client;
        client.post(url, QByteArray("x"), noHeaders);
        QCOMPARE(client.errorCode(), int{QNetworkReply::ProtocolUnknownError});
        QCOMPARE(client.errorText().ru(), text);
        QVERIFY(client.isNetworkError());
        QVERIFY(!client.hasResponse());
        QCOMPARE(client.statusCode(), 0);
    }
}

void TestRestClient::unusableVerbs_data()
{
    QTest::addColumn<Call>("call");
    const auto request = [](int verb) -> Call {
        return [verb](RestClient &c, const QUrl &url) {
            c.request(verb, url, {}, noHeaders);
        };
    };
    const auto send = [](const QByteArray &verb) -> Call {
        return [verb](RestClient &c, const QUrl &url) {
            c.send(params(verb, url));
        };
    };
    QTest::newRow("number 0") << request(0);
    QTest::newRow("custom by number") << request(QNetworkAccessManager::CustomOperation);
    QTest::newRow("negative") << request(-1);
    QTest::newRow("far off") << request(1000);
    QTest::newRow("with a space") << send("GET /elsewhere");
    QTest::newRow("with a line") << send("GET / HTTP/1.1\r\nX: y\r\n\r\nPOST");
    QTest::newRow("Cyrillic") << send("ПОСТ");
}

void TestRestClient::unusableVerbs()
{
    QFETCH(Call, call);
    LoopbackServer server;
    RestClient client;
    call(client, server.url(u"/"_s));
    QCOMPARE(client.errorCode(), int{QNetworkReply::ProtocolUnknownError});
    QVERIFY(client.isNetworkError());
    QVERIFY(client.errorText().ru().contains(u"метод"));
    QCOMPARE(server.connectionCount(), 0);
}

void TestRestClient::multipart()
{
    LoopbackServer server;
    http::Part text;
    text.name = "note";
    text.body = QByteArray("Чек\0 1", 9);
    http::Part file;
    file.name = "file";
    file.fileName = "чек \"1\".xml";
    file.contentType = "text/xml\r\nX-Injected: 1";
    file.headers = {{"X-Part", "a\r\nX-Injected: 2"}};
    file.body = "<a/>";
    http::Params request = params("", server.url(u"/"_s), "not sent");
    request.headers = {{"Content-Type", "application/json"}, {"X-Till", "5"}};
    request.parts = {text, file};

    RestClient client;
    client.send(request);
    QCOMPARE(client.errorText().ru(), QString());
    const auto received = server.requests().constFirst();
    QCOMPARE(received.verb, "POST");
    QCOMPARE(received.header("X-Till"), "5");
    const QByteArray type = received.header("Content-Type");
    const QByteArray start = "multipart/form-data; boundary=";
    QVERIFY2(type.startsWith(start), type);
    QCOMPARE(received.headerValues("Content-Type").size(), 1);
    const QByteArray boundary = type.mid(start.size());
    QCOMPARE(received.body,
             "--" + boundary + "\r\nContent-Disposition: form-data; name=\"note\"\r\n\r\n"
                 + text.body + "\r\n--" + boundary
                 + "\r\nContent-Disposition: form-data; name=\"file\"; "
                   "filename=\"чек %221%22.xml\"\r\n"
                   "Content-Type: text/xml  X-Injected: 1\r\nX-Part: a  X-Injected: 2\r\n\r\n<a/>"
                   "\r\n--"
                 + boundary + "--\r\n");

    request.method = "PUT";
    client.send(request);
    QCOMPARE(server.requests().at(1).verb, "PUT");
    QCOMPARE(server.requests().at(1).body.size(), received.body.size());
}

void TestRestClient::statuses_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("errorCode");
    const QList<std::pair<int, int>> rows = {
        {200, 0},   {201, 0},   {202, 0},   {204, 0},   {226, 0},   {299, 0},   {300, 299},
        {301, 299}, {302, 299}, {303, 299}, {304, 299}, {307, 299}, {308, 299}, {399, 299},
        {400, 302}, {401, 204}, {402, 299}, {403, 201}, {404, 203}, {405, 202}, {406, 299},
        {407, 105}, {408, 299}, {409, 206}, {410, 207}, {411, 299}, {417, 299}, {418, 302},
        {422, 299}, {429, 299}, {451, 299}, {499, 299}, {500, 401}, {501, 402}, {502, 499},
        {503, 403}, {504, 499}, {511, 499}, {599, 499}, {600, 499}, {999, 499},
    };
    for (const auto &[status, errorCode] : rows)
        QTest::addRow("%d", status) << status << errorCode;
}

void TestRestClient::statuses()
{
    QFETCH(int, status);
    QFETCH(int, errorCode);
    const bool hasBody = status != 204 && status != 304;
    LoopbackServer server;
    server.play({LoopbackServer::answer(status, hasBody ? "{\"a\":1}" : "",
                                        "Location: /elsewhere\r\nWWW-Authenticate: Basic\r\n")});
    RestClient client;
    client.post(server.url(u"/"_s), QByteArray("x"), noHeaders);

    QCOMPARE(client.errorCode(), errorCode);
    QCOMPARE(client.statusCode(), status);
    QVERIFY(client.hasResponse());
    QVERIFY(!client.isNetworkError());
    QCOMPARE(client.errorText().isEmpty(), errorCode == 0);
    QCOMPARE(client.errorText().ru().contains(QString::number(status)), errorCode != 0);
    QCOMPARE(client.responseBody(), hasBody ? "{\"a\":1}" : "");
    const http::Response response = client.response();
    QCOMPARE(response.status, status);
    QCOMPARE(response.errorCode, errorCode);
    QCOMPARE(response.errorText, client.errorText());
    QVERIFY(!response.isNetworkError());
    QCOMPARE(response.responseObject().value(u"a").toInt(), hasBody ? 1 : 0);
    // Nothing was followed, and no second attempt was made.
    QCOMPARE(server.requests().size(), 1);
}

void TestRestClient::networkFailures_data()
{
    QTest::addColumn<LoopbackServer::Reply>("reply");
    QTest::addColumn<int>("errorCode");
    QTest::addColumn<int>("status");

    const auto raw = [](const QByteArray &bytes) {
        return LoopbackServer::raw(bytes);
    };
    const QByteArray chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    const QByteArray gzip = zipped();
    constexpr int closedEarly = QNetworkReply::RemoteHostClosedError;
    constexpr int unknown = QNetworkReply::UnknownNetworkError;
    // clang-format off
    QTest::newRow("closed unanswered")       << raw("").closing()                                                    << closedEarly << 0;
    QTest::newRow("reset unanswered")        << raw("").resetting()                                                  << closedEarly << 0;
    QTest::newRow("closed in status line")   << raw("HTTP/1.1 20").closing()                                         << closedEarly << 0;
    QTest::newRow("closed in headers")       << raw("HTTP/1.1 200 OK\r\nX-A: b\r\n").closing()                       << closedEarly << 200;
    QTest::newRow("closed in the body")      << raw("HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\n1234").closing()    << closedEarly << 200;
    QTest::newRow("reset in the body")       << raw("HTTP/1.1 500 No\r\nContent-Length: 9\r\n\r\n1234").resetting()  << closedEarly << 500;
    QTest::newRow("closed in a chunk")       << raw(chunked + "9\r\n1234").closing()                                 << closedEarly << 200;
    QTest::newRow("no last chunk")           << raw(chunked + "4\r\n1234\r\n").closing()                             << closedEarly << 200;
    QTest::newRow("no chunks")               << raw(chunked + "this is no chunk\r\n")                                << unknown     << 200;
    QTest::newRow("continue, then closed")   << raw("HTTP/1.1 100 Continue\r\n\r\n").closing()                       << closedEarly << 0;
    QTest::newRow("garbage")                 << raw("\x16\x03\x01 garbage\r\n\r\n").closing()                        << unknown     << 0;
    QTest::newRow("garbage without an end")  << raw(QByteArray(300'000, 'g')).closing()                              << unknown     << 0;
    QTest::newRow("no status")               << raw("HTTP/1.1\r\n\r\n").closing()                                    << unknown     << 0;
    QTest::newRow("status of letters")       << raw("HTTP/1.1 abc OK\r\n\r\n").closing()                             << unknown     << 0;
    QTest::newRow("another protocol")        << raw("SSH-2.0-OpenSSH_9.2\r\n").closing()                             << unknown     << 0;
    QTest::newRow("gzip ends early")         << LoopbackServer::answer(200, gzip.chopped(1), "Content-Encoding: gzip\r\n") << closedEarly << 200;
    QTest::newRow("error ends early")        << LoopbackServer::answer(500, gzip.first(12), "Content-Encoding: gzip\r\n") << closedEarly << 500;
    QTest::newRow("deflate ends early")      << LoopbackServer::answer(200, deflated("abc").chopped(1), "Content-Encoding: deflate\r\n") << closedEarly << 200;
    // clang-format on
}

void TestRestClient::networkFailures()
{
    QFETCH(Reply, reply);
    LoopbackServer server;
    server.play({reply});
    RestClient client;
    client.setTimeout(5);
    client.post(server.url(u"/"_s), QByteArray("x"), noHeaders);

    QTEST(client.errorCode(), "errorCode");
    QTEST(client.statusCode(), "status");
    QVERIFY(client.isNetworkError());
    QVERIFY(client.response().isNetworkError());
    QVERIFY(!client.hasResponse());
    QVERIFY(client.errorText().ru().contains(u"127.0.0.1:%1"_s.arg(server.port())));
    // Half an answer must not be read as one.
    QCOMPARE(client.responseBody(), QByteArray());
    QCOMPARE(server.requests().size(), 1);
}

void TestRestClient::refusedConnection()
{
    RestClient client;
    const QString host = u"127.0.0.1:%1"_s.arg(LoopbackServer::unusedPort());
    client.get(QUrl(u"http://%1/path"_s.arg(host)), {}, noHeaders);
    QCOMPARE(client.errorCode(), int{QNetworkReply::ConnectionRefusedError});
    QCOMPARE(client.errorText().ru(), u"Сервер %1 отклонил соединение"_s.arg(host));
    QVERIFY(client.isNetworkError());
    QVERIFY(!client.hasResponse());
    QCOMPARE(client.statusCode(), 0);
}

void TestRestClient::timeouts_data()
{
    QTest::addColumn<LoopbackServer::Reply>("reply");
    QTest::addColumn<int>("status");
    const QByteArray head = "HTTP/1.1 200 OK\r\nX-A: b\r\nContent-Length: 100000\r\n\r\n";
    // clang-format off
    QTest::newRow("silent")             << LoopbackServer::silence()                                      << 0;
    QTest::newRow("stalled in headers") << LoopbackServer::raw("HTTP/1.1 200 OK\r\nX-A:")                  << 200;
    QTest::newRow("stalled in body")    << LoopbackServer::raw(head + "abc")                              << 200;
    QTest::newRow("dripping headers")   << LoopbackServer::raw("HTTP/1.1 200 OK\r\n" + QByteArray(100000, 'h')).drippingAfter(3) << 200;
    QTest::newRow("dripping body")      << LoopbackServer::raw(head + QByteArray(100000, 'b')).drippingAfter(head.size()) << 200;
    QTest::newRow("continues for ever") << LoopbackServer::raw("HTTP/1.1 100 Continue\r\n\r\n")           << 0;
    // clang-format on
}

void TestRestClient::timeouts()
{
    QFETCH(Reply, reply);
    LoopbackServer server;
    server.play({reply});
    RestClient client;
    client.setTimeoutMs(200);
    QElapsedTimer timer;
    timer.start();
    client.post(server.url(u"/"_s), QByteArray("x"), noHeaders);

    QVERIFY(timer.elapsed() >= 190);
    QVERIFY(timer.elapsed() < 5000);
    QCOMPARE(client.errorCode(), int{QNetworkReply::TimeoutError});
    QCOMPARE(client.errorText().ru(),
             u"Сервер 127.0.0.1:%1 не ответил за 0.2 сек."_s.arg(server.port()));
    QTEST(client.statusCode(), "status");
    QVERIFY(client.isNetworkError());
    QVERIFY(!client.hasResponse());
}

void TestRestClient::resetsResultsAtEachExchange()
{
    LoopbackServer server;
    server.play({LoopbackServer::answer(500, "{\"a\":1}"), LoopbackServer::answer(200)});
    RestClient client;
    QCOMPARE(client.errorCode(), 0);
    QVERIFY(!client.hasResponse());
    QVERIFY(!client.isNetworkError());

    client.get(server.url(u"/"_s), {}, noHeaders);
    QCOMPARE(client.errorCode(), 401);
    QCOMPARE(client.responseBody(), "{\"a\":1}");

    client.get(server.url(u"/"_s), {}, noHeaders);
    QCOMPARE(client.errorCode(), 0);
    QCOMPARE(client.statusCode(), 200);
    QVERIFY(client.errorText().isEmpty());
    QVERIFY(client.hasResponse());
    QCOMPARE(client.responseBody(), "");

    client.get(QUrl(), {}, noHeaders);
    QCOMPARE(client.statusCode(), 0);
    QVERIFY(client.isNetworkError());
}

void TestRestClient::jsonReplies_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QVariant>("variant");
    QTest::addColumn<QJsonObject>("object");
    const QJsonObject one{{u"a"_s, 1}};
    const QJsonObject longText{{u"a"_s, QString(4 * mebibyte - 8, u'x')}};
    const QByteArray longBody = QJsonDocument(longText).toJson(QJsonDocument::Compact);
    constexpr qsizetype maxValues = 2 * mebibyte - 1;
    const QByteArray most = '[' + QByteArray("1,").repeated(maxValues - 1) + "1]\n";
    const QVariantList mostValues(maxValues, QVariant(1));
    // clang-format off
    QTest::newRow("object")       << QByteArray("{\"a\": 1}")              << QVariant(one.toVariantMap())           << one;
    QTest::newRow("byte order")   << QByteArray("\xEF\xBB\xBF{\"a\": 1}")  << QVariant(one.toVariantMap())           << one;
    QTest::newRow("empty object") << QByteArray("{}")                      << QVariant(QVariantMap())                << QJsonObject();
    QTest::newRow("array")        << QByteArray("[\"x\"]")                 << QVariant(QVariantList{u"x"_s})         << QJsonObject();
    QTest::newRow("nothing")      << QByteArray()                          << QVariant()                             << QJsonObject();
    QTest::newRow("number")       << QByteArray("5")                       << QVariant()                             << QJsonObject();
    QTest::newRow("cut off")      << QByteArray("{\"a\": 1")               << QVariant()                             << QJsonObject();
    QTest::newRow("long text")    << longBody                              << QVariant(longText.toVariantMap())      << longText;
    QTest::newRow("longer text")  << longBody + ' '                        << QVariant()                             << QJsonObject();
    QTest::newRow("many values")  << most                                  << QVariant(mostValues)                   << QJsonObject();
    QTest::newRow("too many")     << most + '\n'                          << QVariant()                             << QJsonObject();
    QTest::newRow("XML")          << QByteArray("<a/>")                    << QVariant()                             << QJsonObject();
    // clang-format on
}

void TestRestClient::jsonReplies()
{
    QFETCH(QByteArray, body);
    QFETCH(QVariant, variant);
    const LogCapture log(u"http"_s);
    LoopbackServer server;
    server.play({LoopbackServer::answer(200, body, "Content-Type: text/plain\r\n")});
    RestClient client;
    client.get(server.url(u"/"_s), {}, noHeaders);
    QCOMPARE(client.errorCode(), 0);
    QCOMPARE(client.responseBody(), body);
    QCOMPARE(client.responseVariant(), variant);
    QCOMPARE(client.responseVariant().isValid(), variant.isValid());
    QCOMPARE(client.responseJson().isNull(), !variant.isValid());
    QTEST(client.response().responseObject(), "object");
    const bool isTooLarge = body.size() > 4 * mebibyte;
    QCOMPARE(client.response().isTooLarge(), isTooLarge);
    QCOMPARE(
        log.lines().contains(
            u"ERROR Ответ JSON не принят: размер 4194305 байт, допускается не более 4194304"_s),
        isTooLarge);
}

void TestRestClient::bodyLimit_data()
{
    QTest::addColumn<LoopbackServer::Reply>("reply");
    QTest::addColumn<int>("size");
    const QByteArray most(16 * mebibyte, 'x');
    const QByteArray close = "HTTP/1.1 200 OK\r\n\r\n";
    const QByteArray deflate = "Content-Encoding: deflate\r\n";
    // clang-format off
    QTest::newRow("16 MiB")               << LoopbackServer::answer(200, most)                            << 16 * mebibyte;
    QTest::newRow("one byte more")        << LoopbackServer::answer(200, most + 'x')                      << -1;
    QTest::newRow("without a length")     << LoopbackServer::raw(close + most + 'x').closing()            << -1;
    QTest::newRow("packed 16 MiB")        << LoopbackServer::answer(200, deflated(most), deflate)         << 16 * mebibyte;
    QTest::newRow("packed, a byte more")  << LoopbackServer::answer(200, deflated(most + 'x'), deflate)   << -1;
    QTest::newRow("bomb")                 << LoopbackServer::answer(200, deflated(QByteArray(256 * mebibyte, '\0')), deflate) << -1;
    // clang-format on
}

void TestRestClient::bodyLimit()
{
    QFETCH(Reply, reply);
    QFETCH(int, size);
    LoopbackServer server;
    server.play({reply});
    RestClient client;
    client.get(server.url(u"/"_s), {}, noHeaders);
    QCOMPARE(client.statusCode(), 200);
    if (size >= 0) {
        QCOMPARE(client.errorText().ru(), QString());
        QCOMPARE(client.responseBody().size(), size);
        return;
    }
    QCOMPARE(client.errorCode(), int{QNetworkReply::UnknownNetworkError});
    QVERIFY(client.isNetworkError());
    QVERIFY(client.errorText().ru().contains(u"больше 16 МиБ"));
    QCOMPARE(client.responseBody(), QByteArray());
}

void TestRestClient::unpacks_data()
{
    QTest::addColumn<QByteArray>("headers");
    QTest::addColumn<QByteArray>("packed");
    const QByteArray text = "{\"text\":\"Чек\"}";
    const QByteArray zlib = deflated(text);
    const QByteArray both = deflated(zipped());
    // clang-format off
    QTest::newRow("deflate")             << QByteArray("Content-Encoding: deflate\r\n")       << zlib;
    QTest::newRow("bare deflate")        << QByteArray("Content-Encoding: deflate\r\n")       << zlib.mid(2, zlib.size() - 6);
    QTest::newRow("gzip")                << QByteArray("Content-Encoding: gzip\r\n")          << zipped();
    QTest::newRow("x-gzip, upper case")  << QByteArray("CONTENT-ENCODING:X-GZIP\r\n")         << zipped();
    QTest::newRow("identity")            << QByteArray("Content-Encoding: identity\r\n")      << text;
    QTest::newRow("two codings")         << QByteArray("Content-Encoding: gzip, deflate\r\n") << both;
    QTest::newRow("two lines")           << QByteArray("Content-Encoding: gzip\r\nContent-encoding: deflate\r\n") << both;
    QTest::newRow("no value")            << QByteArray("Content-Encoding:\r\n")               << text;
    QTest::newRow("of another name")     << QByteArray("X-Content-Encoding: gzip\r\nContent-Encodings: gzip\r\n") << text;
    // clang-format on
}

void TestRestClient::unpacks()
{
    QFETCH(QByteArray, headers);
    QFETCH(QByteArray, packed);
    LoopbackServer server;
    server.play({LoopbackServer::answer(200, packed, headers), LoopbackServer::answer(200, "{}")});
    RestClient client;
    client.get(server.url(u"/"_s), {}, noHeaders);
    QCOMPARE(client.errorText().ru(), QString());
    QCOMPARE(client.responseJson().object().value(u"text").toString(), u"Чек"_s);
    // Nothing is carried over to the next answer.
    client.get(server.url(u"/"_s), {}, noHeaders);
    QCOMPARE(client.responseBody(), "{}");
}

void TestRestClient::keepsWhatItCannotUnpack_data()
{
    QTest::addColumn<QByteArray>("coding");
    QTest::addColumn<QByteArray>("body");
    const QByteArray text = "{\"text\":\"Чек\"}";
    for (const char *coding : {"gzip", "deflate", "gzip, gzip", "UTF-8", "windows-1251", "binary",
                               "zstd", "br", "gzip, br", "none", "secret"})
        QTest::newRow(coding) << QByteArray(coding) << text;
    QTest::newRow("gzip and another") << QByteArray("br, gzip") << zipped();
    QTest::newRow("broken gzip") << QByteArray("gzip") << zipped().replace(20, 1, "x");
}

/// An answer is an answer: were it a failure, what the server has taken would be sent to it again.
void TestRestClient::keepsWhatItCannotUnpack()
{
    QFETCH(QByteArray, coding);
    QFETCH(QByteArray, body);
    LoopbackServer server;
    for (const int status : {200, 201, 400, 500})
        server.play({LoopbackServer::answer(status, body, "Content-Encoding: " + coding + "\r\n")});
    for (const int status : {200, 201, 400, 500}) {
        RestClient client;
        client.post(server.url(u"/"_s), QByteArray("x"), noHeaders);
        QCOMPARE(client.statusCode(), status);
        QCOMPARE(client.errorCode() == 0, status < 300);
        QVERIFY(client.hasResponse());
        QVERIFY(!client.isNetworkError());
        QCOMPARE(client.responseBody(), body);
    }
}

void TestRestClient::packedAnswersWithoutABody()
{
    const QByteArray headers = "Content-Encoding: gzip\r\n";
    LoopbackServer server;
    server.play(
        {LoopbackServer::raw("HTTP/1.1 204 No Content\r\n" + headers + "\r\n"),
         LoopbackServer::raw("HTTP/1.1 200 OK\r\n" + headers + "Content-Length: 35\r\n\r\n"),
         LoopbackServer::answer(200, {}, headers)});
    for (const char *verb : {"POST", "HEAD", "POST"}) {
        RestClient client;
        client.send(params(verb, server.url(u"/"_s), "x"));
        QCOMPARE(client.errorText().ru(), QString());
        QCOMPARE(client.responseBody(), QByteArray());
    }
}

/// Only the head of an answer tells how the body behind it is packed.
void TestRestClient::codingsOutsideTheHead()
{
    const QByteArray coding = "Content-Encoding: gzip\r\n";
    const QByteArray body = zipped();
    const QByteArray size = QByteArray::number(body.size());
    LoopbackServer server;
    server.play({LoopbackServer::raw("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                                     + QByteArray::number(body.size(), 16) + "\r\n" + body
                                     + "\r\n0\r\n" + coding + "\r\n"),
                 LoopbackServer::raw("HTTP/1.1 103 Early Hints\r\n" + coding
                                     + "\r\nHTTP/1.1 200 OK\r\nContent-Length: " + size + "\r\n\r\n"
                                     + body),
                 LoopbackServer::answer(200, body, "X-Long: a\r\n " + coding)});
    for (int count = 0; count < 3; ++count) {
        RestClient client;
        client.post(server.url(u"/"_s), QByteArray("x"), noHeaders);
        QCOMPARE(client.errorText().ru(), QString());
        QCOMPARE(client.responseBody(), body);
    }
}

void TestRestClient::largeHeaders_data()
{
    QTest::addColumn<QByteArray>("headers");
    QTest::addColumn<QStringList>("texts");
    const auto many = [](int count, qsizetype size) {
        QByteArray headers;
        for (int index = 0; index < count; ++index)
            headers += "X-" + QByteArray::number(index) + ": " + QByteArray(size, 'y') + "\r\n";
        return headers;
    };
    const QString tooLong = u"Слишком длинный заголовок в ответе сервера %1"_s;
    const QString tooMuch = u"Заголовки ответа сервера %1 больше 256 КиБ"_s;
    // Newer libcurl takes no more than 5,000 lines.
    const QStringList either{tooMuch, tooLong};
    // clang-format off
    QTest::newRow("a thousand")         << many(1000, 1)        << QStringList();
    QTest::newRow("one of 64 KiB")      << many(1, 65'536)      << QStringList();
    QTest::newRow("290 of 1 KiB")       << many(290, 1024)      << QStringList{tooMuch};
    QTest::newRow("a hundred thousand") << many(100'000, 1)     << either;
    QTest::newRow("one of 4 MiB")       << many(1, 4 * mebibyte) << QStringList{tooLong};
    // clang-format on
}

void TestRestClient::largeHeaders()
{
    QFETCH(QByteArray, headers);
    QFETCH(QStringList, texts);
    LoopbackServer server;
    server.play({LoopbackServer::answer(200, "ok", headers)});
    RestClient client;
    client.get(server.url(u"/"_s), {}, noHeaders);
    const bool isTaken = texts.isEmpty();
    const QString shown =
        client.errorText().ru().replace(u"127.0.0.1:%1"_s.arg(server.port()), u"%1"_s);
    QVERIFY2(isTaken ? shown.isEmpty() : texts.contains(shown), qPrintable(shown));
    QCOMPARE(client.isNetworkError(), !isTaken);
    QCOMPARE(client.errorCode(), isTaken ? 0 : int{QNetworkReply::UnknownNetworkError});
    QCOMPARE(client.responseBody(), isTaken ? "ok" : "");
    QCOMPARE(client.statusCode(), 200);
}

/// Lines after the last chunk, which are headers to HTTP.
void TestRestClient::longTrailer()
{
    LoopbackServer server;
    server.play({LoopbackServer::raw("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nX: "
                                     + QByteArray(mebibyte, 'x') + "\r\n\r\n")});
    RestClient client;
    client.get(server.url(u"/"_s), {}, noHeaders);
    QCOMPARE(client.errorText().ru(),
             u"Слишком длинный заголовок в ответе сервера 127.0.0.1:%1"_s.arg(server.port()));
    QCOMPARE(client.errorCode(), int{QNetworkReply::UnknownNetworkError});
}

void TestRestClient::longRequestHead_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("header");
    const QString large(2 * mebibyte, u'x');
    QTest::newRow("header") << u"/"_s << large;
    QTest::newRow("address") << u"/"_s + large << u"x"_s;
}

void TestRestClient::longRequestHead()
{
    QFETCH(QString, path);
    QFETCH(QString, header);
    LoopbackServer server;
    RestClient client;
    client.post(server.url(path), QByteArray("x"), {{u"X-Long"_s, header}});
    QCOMPARE(client.errorText().ru(),
             u"Слишком длинный адрес или заголовок в запросе к серверу 127.0.0.1:%1"_s.arg(
                 server.port()));
    QCOMPARE(client.errorCode(), int{QNetworkReply::UnknownNetworkError});
    QCOMPARE(server.received(), QByteArray());
}

void TestRestClient::keepsConnections()
{
    LoopbackServer server;
    server.play({LoopbackServer::answer(200, "a"), LoopbackServer::answer(404, "b"),
                 LoopbackServer::raw("HTTP/1.1 204 No Content\r\n\r\n"),
                 LoopbackServer::raw("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n")});
    const int failures = inThread([&server] {
        int count = 0;
        for (const char *verb : {"POST", "PUT", "DELETE", "HEAD", "GET"}) {
            RestClient client; // One for each delivery.
            client.send(params(verb, server.url(u"/"_s), "x"));
            count += client.isNetworkError() ? 1 : 0;
        }
        return count;
    });
    QCOMPARE(failures, 0);
    QCOMPARE(server.requests().size(), 5);
    QCOMPARE(server.connectionCount(), 1);
}

void TestRestClient::reconnectsAfterAFailure()
{
    LoopbackServer server;
    server.play({LoopbackServer::answer(200), LoopbackServer::silence()});
    RestClient client;
    client.post(server.url(u"/"_s), QByteArray("1"), noHeaders);
    client.setTimeoutMs(100);
    client.post(server.url(u"/"_s), QByteArray("2"), noHeaders);
    QCOMPARE(client.errorCode(), int{QNetworkReply::TimeoutError});
    client.setTimeout(0);
    client.post(server.url(u"/"_s), QByteArray("3"), noHeaders);
    QCOMPARE(client.errorCode(), 0);

    const auto requests = server.requests();
    QCOMPARE(requests.size(), 3);
    QCOMPARE(requests.at(1).connection, 1);
    // A late answer to the second request must not pass for one to the third.
    QCOMPARE(requests.at(2).connection, 2);
}

void TestRestClient::replacesAConnectionThatWasClosed()
{
    LoopbackServer server;
    RestClient client;
    client.post(server.url(u"/"_s), QByteArray("1"), noHeaders);
    server.closeConnections();
    client.post(server.url(u"/"_s), QByteArray("2"), noHeaders);
    QCOMPARE(client.errorCode(), 0);
    QCOMPARE(server.requests().size(), 2);
    QCOMPARE(server.connectionCount(), 2);
}

void TestRestClient::repeatsOnlyWhatMayBeRepeated_data()
{
    QTest::addColumn<QByteArray>("verb");
    QTest::addColumn<LoopbackServer::Reply>("reply");
    QTest::addColumn<bool>("isRepeated");
    const Reply closed = LoopbackServer::raw("").closing();
    const Reply reset = LoopbackServer::raw("").resetting();
    const Reply cutOff = LoopbackServer::raw("HTTP/1.1 200 OK\r\n").closing();
    // The kept connection breaks after the server has read the request.
    // clang-format off
    QTest::newRow("POST")           << QByteArray("POST")   << closed << false;
    QTest::newRow("POST, reset")    << QByteArray("POST")   << reset  << false;
    QTest::newRow("PATCH")          << QByteArray("PATCH")  << closed << false;
    QTest::newRow("unknown verb")   << QByteArray("PAY")    << closed << false;
    QTest::newRow("GET")            << QByteArray("GET")    << closed << true;
    QTest::newRow("PUT")            << QByteArray("PUT")    << closed << true;
    QTest::newRow("DELETE")         << QByteArray("DELETE") << reset  << true;
    QTest::newRow("GET, answered")  << QByteArray("GET")    << cutOff << false;
    // clang-format on
}

void TestRestClient::repeatsOnlyWhatMayBeRepeated()
{
    QFETCH(QByteArray, verb);
    QFETCH(Reply, reply);
    QFETCH(bool, isRepeated);
    for (const QByteArray body : {"x", ""}) {
        LoopbackServer server;
        server.play({LoopbackServer::answer(200), reply, LoopbackServer::answer(200)});
        RestClient client;
        client.get(server.url(u"/first"_s), {}, noHeaders);
        client.send(params(verb, server.url(u"/second"_s), body));

        QCOMPARE(client.errorCode(), isRepeated ? 0 : int{QNetworkReply::RemoteHostClosedError});
        QCOMPARE(client.isNetworkError(), !isRepeated);
        QCOMPARE(server.requests().size(), isRepeated ? 3 : 2);

        // Whatever happened, the thread's connections are fit for the next delivery.
        client.post(server.url(u"/third"_s), QByteArray("x"), noHeaders);
        QCOMPARE(client.errorCode(), 0);
    }
}

void TestRestClient::threadsHaveTheirOwnConnections()
{
    LoopbackServer server;
    const auto exchange = [&server] {
        RestClient client;
        for (int count = 0; count < 20; ++count)
            client.post(server.url(u"/"_s), QByteArray("x"), noHeaders);
    };
    std::thread first(exchange);
    std::thread second(exchange);
    first.join();
    second.join();
    QCOMPARE(server.requests().size(), 40);
    QCOMPARE(server.connectionCount(), 2);
    // A thread that ends leaves nothing behind.
    QVERIFY(server.waitForOpenConnections(0));
}

void TestRestClient::hostThatClosesKeptConnections_data()
{
    QTest::addColumn<QByteArray>("verb");
    QTest::addColumn<std::optional<LoopbackServer::Reply>>("reply");
    QTest::addColumn<int>("errorCode");
    const Reply closed = LoopbackServer::raw("").closing();
    const Reply reset = LoopbackServer::raw("").resetting();
    constexpr int lost = QNetworkReply::RemoteHostClosedError;
    const auto row = [](const char *name, const char *verb, const std::optional<Reply> &reply,
                        int errorCode) {
        QTest::newRow(name) << QByteArray(verb) << reply << errorCode;
    };
    // clang-format off
    row("ahead of a POST",   "POST",  {},     0);
    row("ahead of a GET",    "GET",   {},     0);
    row("under a POST",      "POST",  closed, lost);
    row("reset by a POST",   "POST",  reset,  lost);
    row("under a PATCH",     "PATCH", closed, lost);
    row("under a GET",       "GET",   closed, 0);
    row("reset by a PUT",    "PUT",   reset,  0);
    // clang-format on
}

/// A request that meets such a close is lost, so from then on each has a connection of its own.
void TestRestClient::hostThatClosesKeptConnections()
{
    QFETCH(QByteArray, verb);
    QFETCH(std::optional<Reply>, reply);
    QFETCH(int, errorCode);
    LoopbackServer other;
    LoopbackServer server;
    RestClient client;
    client.send(params(verb, server.url(u"/first"_s), "x"));
    if (reply)
        server.play({*reply});
    else
        server.closeConnections();
    client.send(params(verb, server.url(u"/second"_s), "x"));
    QCOMPARE(client.errorCode(), errorCode);

    // Also where a second connection was in vain.
    QTRY_COMPARE(server.connectionCount(), 2);

    // The server keeps these open, but nobody relies on it.
    for (const int connections : {3, 4, 5}) {
        RestClient next;
        next.post(server.url(u"/next"_s), QByteArray("x"), noHeaders);
        QCOMPARE(next.errorCode(), 0);
        QCOMPARE(server.connectionCount(), connections);
    }
    // None of them is left open; the one that replaced a lost one may be.
    QTRY_VERIFY(server.openConnectionCount() <= 1);
    // The next worker knows it, and has no doubts about another server.
    inThread([&] {
        for (LoopbackServer *const each : {&server, &server, &other, &other, &other})
            RestClient().post(each->url(u"/thread"_s), QByteArray("x"), noHeaders);
    });
    QCOMPARE(server.connectionCount(), 7);
    QCOMPARE(other.connectionCount(), 1);
}

void TestRestClient::announcedCloseIsNoReason()
{
    LoopbackServer server;
    server.play({LoopbackServer::answer(200, "a"),
                 LoopbackServer::answer(200, "b", "Connection: close\r\n").closing(),
                 LoopbackServer::raw("HTTP/1.0 200 OK\r\n\r\nc").closing(),
                 LoopbackServer::raw("HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nd").closing()});
    const QList<int> connections = inThread([&server] {
        QList<int> counts;
        for (const int open : {1, 0, 0, 0, 1, 1, 1}) {
            RestClient().post(server.url(u"/"_s), QByteArray("x"), noHeaders);
            counts.append(server.waitForOpenConnections(open) ? server.connectionCount() : -1);
        }
        return counts;
    });
    QCOMPARE(connections, (QList<int>{1, 1, 2, 3, 4, 4, 4}));
}

void TestRestClient::proxyFromTheSettingsOnly()
{
    LoopbackServer proxy;
    LoopbackServer server;
    const QString proxyAddress = u"http://user:secret@127.0.0.1:%1"_s.arg(proxy.port());
    const auto environment = qScopeGuard([] {
        for (const char *name : {"http_proxy", "ALL_PROXY", "no_proxy"})
            qunsetenv(name);
    });
    qputenv("http_proxy", proxyAddress.toUtf8());
    qputenv("ALL_PROXY", proxyAddress.toUtf8());
    qputenv("no_proxy", "*");
    RestClient client;

    client.get(server.url(u"/direct"_s), {}, noHeaders);
    QCOMPARE(server.requests().size(), 1);
    QCOMPARE(proxy.connectionCount(), 0);

    TestSettings settings(u"[network]\nproxy = %1\n"_s.arg(proxyAddress));
    client.get(server.url(u"/proxied"_s), {}, noHeaders);
    QCOMPARE(server.requests().size(), 1);
    QCOMPARE(proxy.requests().size(), 1);
    QCOMPARE(proxy.requests().constFirst().target, server.url(u"/proxied"_s).toEncoded());
    QCOMPARE(proxy.requests().constFirst().header("Proxy-Authorization"),
             "Basic " + QByteArray("user:secret").toBase64());
}

void TestRestClient::hostsWithoutProxy_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("noProxy");
    QTest::addColumn<bool>("isDirect");
    const QString address = u"127.0.0.1"_s;
    const QString name = u"till.localhost"_s;
    // clang-format off
    QTest::newRow("the address")           << address << u"127.0.0.1"_s             << true;
    QTest::newRow("among others")          << address << u"other.test, 127.0.0.1"_s << true;
    QTest::newRow("behind a blank")        << address << u"other.test 127.0.0.1"_s  << true;
    QTest::newRow("its network")           << address << u"10.0.0.0/8,127.0.0.0/8"_s << true;
    QTest::newRow("another network")       << address << u"127.0.0.64/26"_s         << false;
    QTest::newRow("everything")            << address << u"*"_s                     << true;
    QTest::newRow("with the port")         << address << u"127.0.0.1:%1"_s          << false;
    QTest::newRow("the end of an address") << address << u"0.0.1"_s                 << false;
    QTest::newRow("the name")              << name    << u"Till.LocalHost"_s        << true;
    QTest::newRow("its domain")            << name    << u"localhost"_s             << true;
    QTest::newRow("with a point")          << name    << u".localhost"_s            << true;
    QTest::newRow("the end of a name")     << name    << u"ost"_s                   << false;
    QTest::newRow("with a star")           << name    << u"*.localhost"_s           << false;
    QTest::newRow("nothing")               << name    << u""_s                      << false;
    // clang-format on
}

void TestRestClient::hostsWithoutProxy()
{
    QFETCH(QString, host);
    QFETCH(QString, noProxy);
    QFETCH(bool, isDirect);
    LoopbackServer proxy;
    LoopbackServer server;
    if (noProxy.contains(u"%1"))
        noProxy = noProxy.arg(server.port());
    const TestSettings settings(u"[network]\nproxy = http://127.0.0.1:%1\nnoProxy = %2\n"_s.arg(
        QString::number(proxy.port()), noProxy));
    QUrl url = server.url(u"/"_s);
    url.setHost(host);
    RestClient client;
    client.get(url, {}, noHeaders);
    QCOMPARE(client.errorText().ru(), QString());
    QCOMPARE(server.requests().size(), isDirect ? 1 : 0);
    QCOMPARE(proxy.requests().size(), isDirect ? 0 : 1);
}

/// The proxy sees the headers of a request only where it passes the request on itself.
void TestRestClient::tunnelIsAskedForByName()
{
    LoopbackServer proxy;
    proxy.play({LoopbackServer::answer(502)});
    const TestSettings settings(u"[network]\nproxy = 127.0.0.1:%1\n"_s.arg(proxy.port()));
    RestClient().post(QUrl(u"https://service.test/"_s), QByteArray("x"), {{u"X-Key"_s, u"k"_s}});
    const auto request = proxy.requests().constFirst();
    QCOMPARE(request.verb, "CONNECT");
    QCOMPARE(request.header("User-Agent"), "queue/" QUEUE_VERSION);
    QVERIFY(request.headerValues("X-Key").isEmpty());
}

void TestRestClient::proxyFailures_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<LoopbackServer::Reply>("reply");
    QTest::addColumn<int>("errorCode");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("isNetworkError");
    QTest::addColumn<QString>("text");
    const QString plain = u"http://service.test/"_s;
    const QString secure = u"https://service.test/"_s;
    const Reply denied =
        LoopbackServer::answer(407, "denied", "Proxy-Authenticate: Basic realm=\"a\"\r\n");
    const Reply unreachable = LoopbackServer::answer(502);
    const Reply forbidden = LoopbackServer::answer(403);
    const Reply closed = LoopbackServer::raw("").closing();
    const Reply reset = LoopbackServer::raw("").resetting();
    const QString name = u"Прокси-сервер %1 не принял имя и пароль (код состояния 407)"_s;
    const QString bad = u"Прокси-сервер %1 не соединил с сервером service.test (%2)"_s;
    const QString ended =
        u"Сервер service.test (через прокси-сервер %1) закрыл соединение до конца ответа"_s;
    const QString mute = u"Сервер service.test (через прокси-сервер %1) не ответил за 0.2 сек."_s;
    // What follows is libcurl's.
    const QString cut = u"Прокси-сервер %1 не соединил с сервером service.test ("_s;
    const QString server = u"Сервер ответил ошибкой, код состояния HTTP 502"_s;
    // clang-format off
    QTest::newRow("plain: name refused")   << plain  << denied                    << 105 << 407 << true  << name;
    QTest::newRow("plain: server away")    << plain  << unreachable               << 499 << 502 << false << server;
    QTest::newRow("plain: closed")         << plain  << closed                    << 2   << 0   << true  << ended;
    QTest::newRow("plain: silent")         << plain  << LoopbackServer::silence() << 4   << 0   << true  << mute;
    QTest::newRow("tunnel: name refused")  << secure << denied                    << 105 << 0   << true  << name;
    QTest::newRow("tunnel: server away")   << secure << unreachable               << 102 << 0   << true  << bad.arg(u"%1"_s, u"код состояния 502"_s);
    QTest::newRow("tunnel: forbidden")     << secure << forbidden                 << 102 << 0   << true  << bad.arg(u"%1"_s, u"код состояния 403"_s);
    QTest::newRow("tunnel: closed")        << secure << closed                    << 102 << 0   << true  << cut;
    QTest::newRow("tunnel: reset")         << secure << reset                     << 102 << 0   << true  << cut;
    QTest::newRow("tunnel: silent")        << secure << LoopbackServer::silence() << 104 << 0   << true  << u"Прокси-сервер %1 не ответил за 0.2 сек."_s;
    // clang-format on
}

void TestRestClient::proxyFailures()
{
    QFETCH(QString, url);
    QFETCH(Reply, reply);
    QFETCH(QString, text);
    LoopbackServer proxy;
    proxy.play({reply});
    const auto use = [](int port) {
        return u"[network]\nproxy = http://user:hidden@127.0.0.1:%1\nnoProxy = other.test\n"_s.arg(
            port);
    };
    TestSettings settings(use(proxy.port()));
    RestClient client;
    client.setTimeoutMs(reply.bytes.isEmpty() && reply.then == Reply::Then::KeepOpen ? 200 : 5000);
    client.post(QUrl(url), QByteArray("x"), noHeaders);
    const QString name = u"127.0.0.1:%1"_s.arg(proxy.port());
    const QString expected = text.contains(u"%1") ? text.arg(name) : text;
    const QString shown = client.errorText().ru();
    QVERIFY2(text.endsWith(u'(') ? shown.startsWith(expected) : shown == expected,
             qPrintable(shown));
    QTEST(client.errorCode(), "errorCode");
    QTEST(client.statusCode(), "status");
    QTEST(client.isNetworkError(), "isNetworkError");
    QCOMPARE(client.hasResponse(), !client.isNetworkError());
    // What a proxy says is not the service's answer.
    QCOMPARE(client.responseBody(), QByteArray());

    const int closedPort = LoopbackServer::unusedPort();
    settings.set(use(closedPort));
    client.post(QUrl(url), QByteArray("x"), noHeaders);
    QCOMPARE(client.errorCode(), int{QNetworkReply::ProxyConnectionRefusedError});
    QCOMPARE(client.errorText().ru(),
             u"Прокси-сервер 127.0.0.1:%1 отклонил соединение"_s.arg(closedPort));
}

/// Where no proxy is in between, 407 is an answer like others.
void TestRestClient::proxyStatusOfAServer()
{
    LoopbackServer server;
    server.play({LoopbackServer::answer(407, "a"), LoopbackServer::answer(407, "a")});
    for (const QString &settings :
         {QString(), u"[network]\nproxy = 127.0.0.1:%1\nnoProxy = 127.0.0.1\n"_s.arg(
                         LoopbackServer::unusedPort())}) {
        const TestSettings used(settings);
        RestClient client;
        client.post(server.url(u"/"_s), QByteArray("x"), noHeaders);
        QCOMPARE(client.errorCode(), int{QNetworkReply::ProxyAuthenticationRequiredError});
        QCOMPARE(client.errorText().ru(), u"Сервер ответил ошибкой, код состояния HTTP 407"_s);
        QVERIFY(client.hasResponse());
        QCOMPARE(client.responseBody(), "a");
    }
}

void TestRestClient::unusableProxies_data()
{
    QTest::addColumn<QString>("proxy");
    QTest::addColumn<QString>("shown");
    // clang-format off
    QTest::newRow("unescaped sign")  << u"http://user:hid@den@127.0.0.1:1"_s << u"127.0.0.1:1"_s;
    QTest::newRow("no such port")    << u"http://user:hidden@127.0.0.1:99999"_s << u"127.0.0.1:99999"_s;
    QTest::newRow("another scheme")  << u"ftp://user:hidden@127.0.0.1:1"_s << u"127.0.0.1:1"_s;
    QTest::newRow("a blank")         << u"http://user:hidden@127.0.0.1 :1"_s << u"127.0.0.1 :1"_s;
    // clang-format on
}

void TestRestClient::unusableProxies()
{
    QFETCH(QString, proxy);
    QFETCH(QString, shown);
    const TestSettings settings(u"[network]\nproxy = %1\n"_s.arg(proxy));
    for (const QString &url : {u"http://service.test/"_s, u"https://service.test/"_s}) {
        RestClient client;
        client.post(QUrl(url), QByteArray("x"), noHeaders);
        QCOMPARE(client.errorCode(), int{QNetworkReply::ProxyNotFoundError});
        QCOMPARE(client.errorText().ru(),
                 u"Прокси-сервер %1: недопустимый адрес в network:proxy"_s.arg(shown));
    }
}

void TestRestClient::logsAnExchange()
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

void TestRestClient::logsCompactly()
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

void TestRestClient::logsNothingAboveDebugLevel()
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

    client.setLogger(nullptr);
    client.get(server.url(u"/"_s), {}, noHeaders);
    QCOMPARE(log.lines().size(), 4);
}

void TestRestClient::masksSecretsInTheLog()
{
    LoopbackServer server;
    server.play({LoopbackServer::answer(
        200, "", "Set-Cookie: session=hidden\r\nx-API-key: hidden\r\nX-Open: shown\r\n")});
    const LogCapture log(u"cardlab"_s);
    RestClient client;
    client.setLogger(Log4Qt::LogManager::logger(u"cardlab"_s));
    client.setSecretHeaders({u"x-api-key"_s, u"X-Second"_s});
    QUrl url = server.url(u"/?login=shown&Password=hidden&access_token=hidden"_s);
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
          u"login=shown&Password=***&access_token=***"_s})
        QVERIFY2(text.contains(line), qPrintable(line + u" in "_s + text));
    // The mask is for the log; the server gets the values.
    QCOMPARE(server.requests().constFirst().header("X-Api-Key"), "hidden");
    QCOMPARE(server.requests().constFirst().query,
             "login=shown&Password=hidden&access_token=hidden");
}

void TestRestClient::cutsLongTextsInTheLog()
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
}

/// A server that sends header lines without end fills neither the log nor the memory.
void TestRestClient::cutsManyHeaderLinesInTheLog()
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

void TestRestClient::errorTextsHoldNoSecret()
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

QTEST_GUILESS_MAIN(TestRestClient)
#include "tst_restclient.moc"
