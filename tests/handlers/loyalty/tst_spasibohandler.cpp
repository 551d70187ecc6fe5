#include "handlers/loyalty/spasibohandler.h"
#include "rig/certificates.h"
#include "rig/nginxserver.h"
#include "tests/handlers/support/onerequest.h"
#include "tests/support/fakerestclient.h"
#include "tests/support/logcapture.h"
#include "tests/support/queuedatabase.h"
#include "tests/support/testsettings.h"
#include "tests/support/vtable.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using rig::Certificates;
using rig::NginxServer;

namespace {

const QString plain = uR"({"method":"POST","url":"https://bank.test/v1","body":"{\"n\":1}"})"_s;
const QString opening = u"INFO Отправка сообщения Purchase API 7"_s;

QString withCertificate(const QString &path, const QString &password, const QString &key = {},
                        const QString &url = u"https://bank.test/v1"_s)
{
    return uR"({"url":"%1","certificatePath":"%2","certificatePassword":"%3","privateKeyPath":"%4"})"_s
        .arg(url, path, password, key);
}

QByteArray read(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

http::Response coded(int status, const QString &code)
{
    return json(status, {{u"errorCode"_s, code}});
}

QString asText(const QList<RetryRule> &rules)
{
    QStringList texts;
    for (const RetryRule &rule : rules)
        texts.append(QString::number(rule.httpStatus) + u'/' + rule.errorCodeText);
    return texts.join(u' ');
}

/// A handler as it is built for one worker.
class Spasibo : public SpasiboHandler
{
public:
    Spasibo()
        : SpasiboHandler()
    {
    }
    QString rules() const { return asText(retryRules); }
    int limit() const { return sendLimit; }
    void openStore()
    {
        dao = std::make_shared<queue::DAO>();
        dao->connect();
    }
    bool answer(const QString &statusCode, int id = 7)
    {
        Message message;
        message.id = id;
        message.type = u"spasibo"_s;
        message.body = {{u"url"_s, u"https://bank.test/v1"_s}};
        message.statusCode = statusCode;
        return sendMessage(message);
    }
};

} // namespace

class TestSpasiboHandler : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void request();
    void unusableUrl_data();
    void unusableUrl();
    void timeouts_data();
    void timeouts();
    void retryRules_data();
    void retryRules();
    void settingsAreReadOnce();
    void judgement_data();
    void judgement();
    void attempts_data();
    void attempts();
    void attemptsInTheTable_data();
    void attemptsInTheTable();
    void certificate_data();
    void certificate();
    void sendsWithoutACertificate_data();
    void sendsWithoutACertificate();
    void plantedFolderSendsNothing();
    void convertsOnce();
    void passwordIsNotInTheArguments();
    void serviceAsksForTheCertificate_data();
    void serviceAsksForTheCertificate();
    void operationsKeepTheirPlaces();

private:
    int runsOfTheTool() const;
    QString pemOf(const QString &file) const;

    Certificates certificates;
    Certificates::Identity authority;
    QString source;
    QString otherSource;
    QByteArray formerPath;
    QByteArray formerTemporary;
    /// Holds the converted files; a script on PATH records its arguments and runs the real tool.
    std::unique_ptr<QTemporaryDir> folder;
};

void TestSpasiboHandler::initTestCase()
{
    authority = certificates.authority(u"authority"_s);
    source = certificates.pkcs12(certificates.client(authority, u"till"_s), u"secret"_s);
    otherSource = certificates.pkcs12(certificates.client(authority, u"other"_s), u"secret"_s);
    formerPath = qgetenv("PATH");
    formerTemporary = qgetenv("TMPDIR");
}

void TestSpasiboHandler::init()
{
    folder = std::make_unique<QTemporaryDir>();
    qputenv("QUEUE_ROOT", folder->path().toUtf8());
    qputenv("TMPDIR", "/tmp");
    QVERIFY(QDir(folder->path()).mkpath(u"bin"_s));
    QFile script(folder->filePath(u"bin/openssl"_s));
    QVERIFY(script.open(QIODevice::WriteOnly));
    script.write("#!/bin/sh\necho run \"$@\" >>'" + folder->path().toUtf8() + "/runs'\nexec '"
                 + QStandardPaths::findExecutable(u"openssl"_s).toUtf8() + "' \"$@\"\n");
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("PATH", folder->filePath(u"bin"_s).toUtf8() + ':' + formerPath);
}

void TestSpasiboHandler::cleanup()
{
    qputenv("PATH", formerPath);
    if (formerTemporary.isEmpty())
        qunsetenv("TMPDIR");
    else
        qputenv("TMPDIR", formerTemporary);
    qunsetenv("QUEUE_ROOT");
}

int TestSpasiboHandler::runsOfTheTool() const
{
    return static_cast<int>(read(folder->filePath(u"runs"_s)).count("run "));
}

QString TestSpasiboHandler::pemOf(const QString &file) const
{
    const QByteArray digest = QCryptographicHash::hash(read(file), QCryptographicHash::Sha256);
    return folder->path() + u"/tmp/spasibo-certs/"_s + QString::fromLatin1(digest.toHex())
           + u".pem"_s;
}

void TestSpasiboHandler::request()
{
    const LogCapture log(u"spasibo"_s);
    FakeRestClient net({reply(201)});
    const QString body =
        uR"({"method":"PATCH","url":"https://bank.test/v1?a=b c","headers":{"X-Till":3},"body":"%1","timeout":7})"_s;
    QVERIFY(deliver(u"spasibo"_s, body));
    compareRequest(
        net, {.steps = {u"setTimeout 7"_s, u"PATCH https://bank.test/v1?a=b%20c"_s}, .body = "%1"});
    QCOMPARE(log.lines(), QStringList{opening});
}

void TestSpasiboHandler::unusableUrl_data()
{
    QTest::addColumn<QString>("body");
    QTest::newRow("none") << u"{}"_s;
    QTest::newRow("empty") << uR"({"url":""})"_s;
    QTest::newRow("an invalid port") << uR"({"url":"http://bank:port/"})"_s;
    QTest::newRow("a list") << uR"({"url":["http://bank/"]})"_s;
    QTest::newRow("with a certificate") << uR"({"url":"","certificatePath":"/no.p12"})"_s;
}

void TestSpasiboHandler::unusableUrl()
{
    QFETCH(QString, body);
    const LogCapture log(u"spasibo"_s);
    FakeRestClient net;
    QVERIFY(deliver(u"spasibo"_s, body));
    QCOMPARE(net.steps(), QStringList());
    QCOMPARE(log.lines(), (QStringList{opening, u"ERROR Некорректный url в сообщении очереди"_s}));
}

void TestSpasiboHandler::timeouts_data()
{
    QTest::addColumn<QString>("inMessage");
    QTest::addColumn<QString>("inSettings");
    QTest::addColumn<QString>("step");
    // clang-format off
    QTest::newRow("neither")            << QString()                << QString()             << u"setTimeout 30"_s;
    QTest::newRow("settings")           << QString()                << u"timeout = 12\n"_s   << u"setTimeout 12"_s;
    QTest::newRow("message")            << u",\"timeout\":1"_s      << u"timeout = 12\n"_s   << u"setTimeout 1"_s;
    QTest::newRow("message, as text")   << u",\"timeout\":\"8\""_s  << u"timeout = 12\n"_s   << u"setTimeout 8"_s;
    QTest::newRow("message: 0")         << u",\"timeout\":0"_s      << u"timeout = 12\n"_s   << u"setTimeout 12"_s;
    QTest::newRow("message: below 0")   << u",\"timeout\":-5"_s     << u"timeout = 12\n"_s   << u"setTimeout 12"_s;
    QTest::newRow("message: no number") << u",\"timeout\":\"x\""_s  << QString()             << u"setTimeout 30"_s;
    // clang-format on
}

void TestSpasiboHandler::timeouts()
{
    QFETCH(QString, inMessage);
    QFETCH(QString, inSettings);
    QFETCH(QString, step);
    const TestSettings settings(u"[Spasibo]\n"_s + inSettings);
    FakeRestClient net({reply(200)});
    QVERIFY(deliver(u"spasibo"_s, u"{\"url\":\"http://a.test/\"%1}"_s.arg(inMessage)));
    QCOMPARE(net.steps().first(), step);
}

void TestSpasiboHandler::retryRules_data()
{
    QTest::addColumn<QString>("setting");
    QTest::addColumn<QString>("rules");
    // clang-format off
    QTest::newRow("the usual ones")      << QString() << u"500/ 503/ 504/ 422/IDENTITY_NOT_FOUND 422/CARD_NOT_FOUND 422/REG_ID_IS_BUSY 422/PURCHASE_STATUS_NOT_VALID"_s;
    QTest::newRow("one")                 << u"restRetryErrors = 409\n"_s << u"409/"_s;
    QTest::newRow("with a code")         << u"restRetryErrors = 409 LATE\n"_s << u"409/LATE"_s;
    QTest::newRow("a third piece")       << u"restRetryErrors = 409 LATE later\n"_s << u"409/LATE"_s;
    QTest::newRow("many blanks")         << u"restRetryErrors =   409    LATE  ,503   \n"_s << u"409/LATE 503/"_s;
    QTest::newRow("a tab")               << u"restRetryErrors = 409\tLATE\n"_s << u"409/LATE"_s;
    QTest::newRow("empty entries")       << u"restRetryErrors = ,, 409,  ,\n"_s << u"409/"_s;
    QTest::newRow("not a number")        << u"restRetryErrors = LATE, 4x9 LATE, 409\n"_s << u"409/"_s;
    QTest::newRow("code before status")  << u"restRetryErrors = LATE 409\n"_s << QString();
    QTest::newRow("hexadecimal")         << u"restRetryErrors = 0x1F4\n"_s << QString();
    QTest::newRow("a fraction")          << u"restRetryErrors = 500.0\n"_s << QString();
    QTest::newRow("more than 32 bits")   << u"restRetryErrors = 2147483648, 4294967796\n"_s << QString();
    QTest::newRow("leading zeros")       << u"restRetryErrors = 0500, 0409 LATE\n"_s << u"500/ 409/LATE"_s;
    QTest::newRow("the same twice")      << u"restRetryErrors = 500, 500 A\n"_s << u"500/ 500/A"_s;
    QTest::newRow("only blanks")         << u"restRetryErrors = ,\n"_s << QString();
    // clang-format on
}

void TestSpasiboHandler::retryRules()
{
    QFETCH(QString, setting);
    QFETCH(QString, rules);
    const TestSettings settings(u"[Spasibo]\n"_s + setting);
    const LogCapture log(u"spasibo"_s);
    const Spasibo handler;
    QCOMPARE(handler.rules(), rules);
    QCOMPARE(handler.limit(), 20);
    QCOMPARE(log.lines(), QStringList());
}

void TestSpasiboHandler::settingsAreReadOnce()
{
    TestSettings settings(u"[Spasibo]\nsendLimit = 5\nrestRetryErrors = 409\n"_s);
    const Spasibo handler;
    settings.set(u"[Spasibo]\nsendLimit = 6\nrestRetryErrors = 408\n"_s);
    QCOMPARE(handler.limit(), 5);
    QCOMPARE(handler.rules(), u"409/"_s);
    QCOMPARE(Spasibo().limit(), 6);
}

void TestSpasiboHandler::judgement_data()
{
    QTest::addColumn<http::Response>("answer");
    QTest::addColumn<bool>("finished");
    QTest::addColumn<QString>("line");

    const auto again = [](const QString &label) {
        return u"WARN HTTP "_s + label
               + u" — сообщение останется в очереди для повтора (попытка 1/20)"_s;
    };
    const auto drop = [](const QString &label) {
        return u"WARN HTTP "_s + label + u" — сообщение будет удалено из очереди (не retry)"_s;
    };
    const http::Response cut = http::Response::failed(2, tr::Tr(u"оборвалось %1"_s), 200);
    http::Response noStatus = noConnection();
    noStatus.networkError = false;
    const auto body = [](int status, const QByteArray &bytes) {
        return reply(status, bytes);
    };
    // clang-format off
    QTest::newRow("no connection")        << noConnection() << false << u"ERROR Сетевая ошибка/таймаут при отправке: Сервер отклонил соединение"_s;
    QTest::newRow("no answer in time")    << timeout() << false << u"ERROR Сетевая ошибка/таймаут при отправке: Сервер не ответил вовремя"_s;
    QTest::newRow("200, but cut off")     << cut << false << u"ERROR Сетевая ошибка/таймаут при отправке: оборвалось %1"_s;
    QTest::newRow("error, no status")     << noStatus << false << u"ERROR Ошибка при отправке сообщения: Сервер отклонил соединение"_s;
    QTest::newRow("no error, no status")  << http::Response() << true << drop(u"0"_s);
    QTest::newRow("200")                  << reply(200, "anything") << true << QString();
    QTest::newRow("299")                  << reply(299) << true << QString();
    QTest::newRow("200 with a code")      << coded(200, u"CARD_NOT_FOUND"_s) << true << QString();
    QTest::newRow("300")                  << reply(300) << true << drop(u"300"_s);
    QTest::newRow("199")                  << reply(199) << true << drop(u"199"_s);
    QTest::newRow("400")                  << reply(400, "{}") << true << drop(u"400"_s);
    QTest::newRow("400 with a code")      << coded(400, u"CARD_NOT_FOUND"_s) << true << drop(u"400 (CARD_NOT_FOUND)"_s);
    QTest::newRow("401")                  << reply(401) << true << drop(u"401"_s);
    QTest::newRow("500")                  << reply(500) << false << again(u"500"_s);
    QTest::newRow("500, not JSON")        << reply(500, "<html/>") << false << again(u"500"_s);
    QTest::newRow("500 with a code")      << coded(500, u"%1 %2 %3"_s) << false << again(u"500 (%1 %2 %3)"_s);
    QTest::newRow("501")                  << reply(501) << true << drop(u"501"_s);
    QTest::newRow("502")                  << reply(502) << true << drop(u"502"_s);
    QTest::newRow("503")                  << reply(503) << false << again(u"503"_s);
    QTest::newRow("504")                  << reply(504) << false << again(u"504"_s);
    QTest::newRow("422 identity")         << coded(422, u"IDENTITY_NOT_FOUND"_s) << false << again(u"422 (IDENTITY_NOT_FOUND)"_s);
    QTest::newRow("422 card")             << coded(422, u"CARD_NOT_FOUND"_s) << false << again(u"422 (CARD_NOT_FOUND)"_s);
    QTest::newRow("422 card, lower case") << coded(422, u"card_not_found"_s) << false << again(u"422 (card_not_found)"_s);
    QTest::newRow("422 busy")             << coded(422, u"REG_ID_IS_BUSY"_s) << false << again(u"422 (REG_ID_IS_BUSY)"_s);
    QTest::newRow("422 status")           << coded(422, u"PURCHASE_STATUS_NOT_VALID"_s) << false << again(u"422 (PURCHASE_STATUS_NOT_VALID)"_s);
    QTest::newRow("422 another code")     << coded(422, u"CARD_NOT_FOUND_2"_s) << true << drop(u"422 (CARD_NOT_FOUND_2)"_s);
    QTest::newRow("422 code and blank")   << coded(422, u"CARD_NOT_FOUND "_s) << true << drop(u"422 (CARD_NOT_FOUND )"_s);
    QTest::newRow("422 no body")          << reply(422) << true << drop(u"422"_s);
    QTest::newRow("422 blanks around")    << body(422, " \r\n\v{\"errorCode\":\"CARD_NOT_FOUND\"}\f\n") << false << again(u"422 (CARD_NOT_FOUND)"_s);
    QTest::newRow("422 only blanks")      << body(422, " \n ") << true << drop(u"422"_s);
    QTest::newRow("422 a list")           << body(422, "[{\"errorCode\":\"CARD_NOT_FOUND\"}]") << true << drop(u"422"_s);
    QTest::newRow("422 cut JSON")         << body(422, "{\"errorCode\":\"CARD_NOT_FOUND\"") << true << drop(u"422"_s);
    QTest::newRow("422 a number")         << body(422, "{\"errorCode\":422}") << true << drop(u"422"_s);
    QTest::newRow("422 null")             << body(422, "{\"errorCode\":null}") << true << drop(u"422"_s);
    QTest::newRow("422 another key")      << body(422, "{\"ErrorCode\":\"CARD_NOT_FOUND\"}") << true << drop(u"422"_s);
    QTest::newRow("422 deeper")           << body(422, "{\"error\":{\"errorCode\":\"CARD_NOT_FOUND\"}}") << true << drop(u"422"_s);
    // clang-format on
}

void TestSpasiboHandler::judgement()
{
    QFETCH(http::Response, answer);
    QFETCH(bool, finished);
    QFETCH(QString, line);
    const TestSettings settings;
    compareOutcome(u"spasibo"_s, plain, answer, finished,
                   line.isEmpty() ? QStringList{opening} : (QStringList{opening, line}));
}

void TestSpasiboHandler::attempts_data()
{
    QTest::addColumn<QString>("statusCode");
    QTest::addColumn<int>("limit");
    QTest::addColumn<bool>("finished");
    QTest::addColumn<QString>("text");

    const auto again = [](const QString &attempt) {
        return u"WARN HTTP 500 — сообщение останется в очереди для повтора (попытка "_s + attempt
               + u')';
    };
    const auto enough = [](int limit) {
        return u"WARN HTTP 500 — достигнут send_limit=%1, сообщение будет удалено из очереди"_s.arg(
            limit);
    };
    // clang-format off
    QTest::newRow("the first")         << QString()          << 20 << false << again(u"1/20"_s);
    QTest::newRow("one before last")   << u"18"_s            << 20 << false << again(u"19/20"_s);
    QTest::newRow("the last")          << u"19"_s            << 20 << true  << enough(20);
    QTest::newRow("beyond the last")   << u"400"_s           << 20 << true  << enough(20);
    QTest::newRow("only one allowed")  << QString()          << 1  << true  << enough(1);
    QTest::newRow("none allowed")      << QString()          << 0  << true  << enough(0);
    QTest::newRow("below none")        << QString()          << -1 << true  << enough(-1);
    QTest::newRow("not a number")      << u"19x"_s           << 20 << false << again(u"1/20"_s);
    QTest::newRow("hexadecimal")       << u"0x13"_s          << 20 << false << again(u"1/20"_s);
    QTest::newRow("a fraction")        << u"19.0"_s          << 20 << false << again(u"1/20"_s);
    QTest::newRow("negative")          << u"-3"_s            << 20 << false << again(u"-2/20"_s);
    QTest::newRow("largest")           << u"2147483647"_s    << 20 << true  << enough(20);
    QTest::newRow("more than 32 bits") << u"2147483648"_s    << 20 << false << again(u"1/20"_s);
    // clang-format on
}

void TestSpasiboHandler::attempts()
{
    QFETCH(QString, statusCode);
    QFETCH(int, limit);
    QFETCH(bool, finished);
    QFETCH(QString, text);
    const TestSettings settings(u"[Spasibo]\nsendLimit = %1\n"_s.arg(limit));
    const LogCapture log(u"spasibo"_s);
    const FakeRestClient net({reply(500)});
    QCOMPARE(Spasibo().answer(statusCode), finished);
    QCOMPARE(log.lines(), (QStringList{opening, text}));
}

void TestSpasiboHandler::attemptsInTheTable_data()
{
    QTest::addColumn<QString>("statusCode");
    QTest::addColumn<http::Response>("answer");
    QTest::addColumn<QString>("after");
    // clang-format off
    QTest::newRow("kept")              << u"4"_s          << reply(500)     << u"5"_s;
    QTest::newRow("given up")          << u"4"_s          << reply(400)     << u"5"_s;
    QTest::newRow("delivered, too")    << u"4"_s          << reply(200)     << u"5"_s;
    QTest::newRow("the first")         << QString()       << reply(500)     << u"1"_s;
    QTest::newRow("not a number")      << u"x"_s          << reply(500)     << u"1"_s;
    QTest::newRow("largest")           << u"2147483647"_s << reply(500)     << u"2147483648"_s;
    QTest::newRow("no connection")     << u"4"_s          << noConnection() << u"4"_s;
    QTest::newRow("no answer in time") << u"4"_s          << timeout()      << u"4"_s;
    // clang-format on
}

void TestSpasiboHandler::attemptsInTheTable()
{
    QFETCH(QString, statusCode);
    QFETCH(http::Response, answer);
    QFETCH(QString, after);
    QueueDatabase database;
    const int other = database.put(u"spasibo"_s, u"{}"_s);
    const int id = database.put(u"spasibo"_s, u"{}"_s);
    const FakeRestClient net({answer});
    Spasibo handler;
    handler.openStore();
    handler.answer(statusCode, id);
    database.query(u"UPDATE message SET statuscode = ? WHERE messageid = ? AND statuscode = ''"_s,
                   {statusCode, id});
    QCOMPARE(database.query(u"SELECT statuscode FROM message WHERE messageid = ?"_s, {id})
                 .at(0)
                 .at(0)
                 .toString(),
             after);
    QCOMPARE(database.query(u"SELECT statuscode FROM message WHERE messageid = ?"_s, {other})
                 .at(0)
                 .at(0)
                 .toString(),
             QString());
}

void TestSpasiboHandler::certificate_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<int>("runs");
    const QString upper =
        certificates.pkcs12(certificates.client(authority, u"upper"_s), u"secret"_s, u"PFX"_s);
    const QString pfx =
        certificates.pkcs12(certificates.client(authority, u"pfx"_s), u"secret"_s, u"pfx"_s);
    QTest::newRow("p12") << source << u"converted"_s << 1;
    QTest::newRow("pfx") << pfx << u"converted"_s << 1;
    QTest::newRow("PFX, not converted") << upper << upper << 0;
    QTest::newRow("pem, not looked at") << u"/no/such.pem"_s << u"/no/such.pem"_s << 0;
}

void TestSpasiboHandler::certificate()
{
    QFETCH(QString, path);
    QFETCH(QString, shown);
    QFETCH(int, runs);
    const LogCapture log(u"spasibo"_s);
    FakeRestClient net({reply(200)});
    QVERIFY(deliver(u"spasibo"_s, withCertificate(path, u"secret"_s, u"/keys/till.key"_s)));
    const FakeRestClient::Request made = net.lastRequest();
    QCOMPARE(made.certificatePath, runs ? pemOf(path) : shown);
    QCOMPARE(made.certificatePassword, u"secret"_s);
    QCOMPARE(made.privateKeyPath, u"/keys/till.key"_s);
    QCOMPARE(made.settings.size(), 4);
    QCOMPARE(runsOfTheTool(), runs);
    QCOMPARE(log.lines(), QStringList{opening});

    if (runs) {
        constexpr QFile::Permissions owner = QFile::ReadOwner | QFile::WriteOwner;
        constexpr QFile::Permissions user = QFile::ReadUser | QFile::WriteUser;
        QCOMPARE(QFile::permissions(made.certificatePath) & ~user, owner);
        QCOMPARE(QFile::permissions(QFileInfo(made.certificatePath).path())
                     & ~(user | QFile::ExeUser),
                 owner | QFile::ExeOwner);
    }
}

void TestSpasiboHandler::sendsWithoutACertificate_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("line");
    const QString unreadable = u"ERROR Ошибка чтения сертификата "_s;
    QTest::newRow("missing") << u"/no/%1.p12"_s << u"secret"_s << unreadable + u"/no/%1.p12"_s;
    QTest::newRow("wrong password")
        << source << u"wrong"_s << u"ERROR Ошибка генерации PEM-сертификата из "_s + source;
}

void TestSpasiboHandler::sendsWithoutACertificate()
{
    QFETCH(QString, path);
    QFETCH(QString, password);
    QFETCH(QString, line);
    const LogCapture log(u"spasibo"_s);
    FakeRestClient net({reply(200)});
    QVERIFY(deliver(u"spasibo"_s, withCertificate(path, password)));
    QCOMPARE(net.lastRequest().certificatePath, QString());
    QCOMPARE(net.lastRequest().certificatePassword, password);
    QCOMPARE(net.lastRequest().settings.size(), 4);
    QCOMPARE(log.lines(), (QStringList{opening, line}));
    QCOMPARE(QDir(folder->filePath(u"tmp/spasibo-certs"_s)).entryList(QDir::Files), QStringList());
}

/// Without its own certificate the purchase could be refused finally, and it must not be sent with
/// another certificate.
void TestSpasiboHandler::plantedFolderSendsNothing()
{
    QVERIFY(QDir().mkpath(folder->filePath(u"elsewhere"_s)));
    QVERIFY(QDir(folder->path()).mkpath(u"tmp"_s));
    QVERIFY(
        QFile::link(folder->filePath(u"elsewhere"_s), folder->filePath(u"tmp/spasibo-certs"_s)));
    const LogCapture log(u"spasibo"_s);
    FakeRestClient net;
    QVERIFY(!deliver(u"spasibo"_s, withCertificate(source, u"secret"_s)));
    QCOMPARE(net.transcript(), QStringList());
    QCOMPARE(log.lines().size(), 2);
    QVERIFY2(
        log.lines().last().startsWith(u"ERROR %1 не используется: это символическая ссылка."_s.arg(
            folder->filePath(u"tmp/spasibo-certs"_s))),
        qPrintable(log.lines().last()));
    QVERIFY(QFile::remove(folder->filePath(u"tmp/spasibo-certs"_s)));
    net.play({reply(200)});
    QVERIFY(deliver(u"spasibo"_s, withCertificate(source, u"secret"_s)));
    QCOMPARE(net.lastRequest().certificatePath, pemOf(source));
}

void TestSpasiboHandler::convertsOnce()
{
    FakeRestClient net({reply(200)});
    const QString place = folder->filePath(u"till.p12"_s);
    QVERIFY(QFile::copy(source, place));
    QVERIFY(deliver(u"spasibo"_s, withCertificate(place, u"secret"_s)));
    for (int delivery = 0; delivery < 2; ++delivery) {
        net.nextDelivery();
        net.play({reply(200)});
        QVERIFY(deliver(u"spasibo"_s, withCertificate(place, u"secret"_s)));
        QCOMPARE(net.lastRequest().certificatePath, pemOf(source));
    }
    QCOMPARE(runsOfTheTool(), 1);

    QVERIFY(QFile::remove(place));
    QVERIFY(QFile::copy(otherSource, place));
    net.nextDelivery();
    net.play({reply(200)});
    QVERIFY(deliver(u"spasibo"_s, withCertificate(place, u"secret"_s)));
    QCOMPARE(net.lastRequest().certificatePath, pemOf(place));
    QVERIFY(pemOf(place) != pemOf(source));
    QCOMPARE(runsOfTheTool(), 2);
}

void TestSpasiboHandler::passwordIsNotInTheArguments()
{
    const FakeRestClient net({reply(200)});
    QVERIFY(deliver(u"spasibo"_s, withCertificate(source, u"secret"_s)));
    const QString pem = pemOf(source);
    QCOMPARE(QString::fromUtf8(read(folder->filePath(u"runs"_s))),
             u"run pkcs12 -in %1 -passin env:SPASIBO_CERT_PASSWORD -out %2 -passout "
             "env:SPASIBO_CERT_PASSWORD\n"_s.arg(source, pem));
    QVERIFY(read(pem).contains("-----BEGIN ENCRYPTED PRIVATE KEY-----"));
    QVERIFY(!qEnvironmentVariableIsSet("SPASIBO_CERT_PASSWORD"));
}

void TestSpasiboHandler::serviceAsksForTheCertificate_data()
{
    QTest::addColumn<bool>("known");
    QTest::addColumn<bool>("shown");
    QTest::newRow("the service knows the till's authority") << true << true;
    QTest::newRow("another authority's") << false << true;
    QTest::newRow("none") << true << false;
}

void TestSpasiboHandler::serviceAsksForTheCertificate()
{
    QFETCH(bool, known);
    QFETCH(bool, shown);
    const NginxServer nginx(NginxServer::Setup{
        certificates.server(authority, {u"IP:127.0.0.1"_s}),
        known ? authority.certificate : certificates.authority(u"other"_s).certificate});
    const TestSettings settings(u"[network]\ncaFile = %1\n"_s.arg(authority.certificate));
    const LogCapture log(u"spasibo"_s);
    QVERIFY(deliver(u"spasibo"_s, withCertificate(shown ? source : QString(), u"secret"_s, {},
                                                  nginx.url().toString())));
    QStringList lines = log.lines();
    lines.removeIf([](const QString &line) { return line.startsWith(u"DEBUG"_s); });
    QStringList expected{opening};
    // This one refuses with an answer that no rule names.
    if (!known || !shown)
        expected.append(u"WARN HTTP 400 — сообщение будет удалено из очереди (не retry)"_s);
    QCOMPARE(lines, expected);
}

void TestSpasiboHandler::operationsKeepTheirPlaces()
{
    QCOMPARE(slotOf(&SpasiboHandler::sendMessage), 5);
}

QTEST_GUILESS_MAIN(TestSpasiboHandler)
#include "tst_spasibohandler.moc"
