#include "handlers/common/certificates.h"
#include "rig/certificates.h"
#include "shared/core/paths.h"
#include "tests/support/logcapture.h"
#include "tests/support/realfunction.h"

#include <log4qt/logmanager.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <cerrno>
#include <csignal>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using rig::Certificates;
using namespace std::chrono_literals;

namespace {

constexpr QFile::Permissions foreign = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup
                                       | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;

const CertificateRules common{.fileName = u"queue_test_%1"_s};
const CertificateRules isolated{
    .convertedEndings = {u".pfx"_s, u".p12"_s},
    .digest = QCryptographicHash::Sha256,
    .folder = u"/tmp/test-certs"_s,
    .fileName = u"%1"_s,
    .passwordVariable = u"QUEUE_TEST_PASSWORD"_s,
    .isPrivate = true,
};

void write(const QString &path, const QByteArray &content)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        qFatal("%s", qPrintable(file.errorString()));
}

QByteArray read(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString hex(const QByteArray &content, QCryptographicHash::Algorithm algorithm)
{
    return QString::fromLatin1(QCryptographicHash::hash(content, algorithm).toHex());
}

/// Whether fsync() reports a fault of the disk.
bool isDiskFaulty = false;

/// The file that another user creates when the service has removed its own.
QByteArray intruderPath;

} // namespace

// System calls of convertCertificate(), replaced by functions of this program.

extern "C" int fsync(int file)
{
    static const auto next = realFunction<int(int)>("fsync");
    if (!isDiskFaulty)
        return next(file);
    errno = EIO;
    return -1;
}

extern "C" int unlink(const char *path) noexcept
{
    static const auto next = realFunction<int(const char *)>("unlink");
    const int result = next(path);
    if (intruderPath == path) {
        intruderPath.clear();
        write(QString::fromUtf8(path), "of a stranger");
        ::chmod(path, 0777);
    }
    return result;
}

/// Runs below its own folder, with a fake `openssl` first on PATH, which records its arguments and
/// the password variable and does what the test asks. It calls the real tool for tests that check
/// the converted file.
class TestCertificates : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void argumentsOfTheTool_data();
    void argumentsOfTheTool();
    void passwordInTheEnvironment();
    void endings_data();
    void endings();
    void nameIsTheDigest_data();
    void nameIsTheDigest();
    void convertsOncePerContent();
    void passwordIsNotTriedOnAReadyFile();
    void unreadableSource_data();
    void unreadableSource();
    void failedRun_data();
    void failedRun();
    void missingTool();
    void toolThatWritesNothing_data();
    void toolThatWritesNothing();
    void hangingTool();
    void talkativeTool();
    void noShell();
    void privateFolderAndFile();
    void folderCannotBeMade_data();
    void folderCannotBeMade();
    void missingFolder();
    void folderInThePlaceOfTheFile();
    void readyFileInAPrivateFolder();
    void realTool_data();
    void realTool();
    void realToolWithAWrongPassword_data();
    void realToolWithAWrongPassword();
    void severalAtOnce();
    void halfWrittenFileIsNeverSeen();
    void cutOffFileIsMadeAgain_data();
    void cutOffFileIsMadeAgain();
    void fullDisk_data();
    void fullDisk();
    void planted_data();
    void planted();
    void unprotectedFolder();
    void timeLimitOfATill();
    void faultyDisk_data();
    void faultyDisk();
    void plantedDuringTheConversion();

private:
    /// What the fake tool does after recording its call. `$out` is the PEM file.
    void tool(const QByteArray &script);
    QString convert(const CertificateRules &rules = common);
    int calls() const;

    std::unique_ptr<QTemporaryDir> folder;
    QByteArray formerPath;
    QString source;
    std::unique_ptr<LogCapture> log;
    Certificates certificates;
    QString realPkcs12;
};

void TestCertificates::initTestCase()
{
    formerPath = qgetenv("PATH");
    realPkcs12 = certificates.pkcs12(
        certificates.client(certificates.authority(u"authority"_s), u"till"_s), u"secret"_s);
}

void TestCertificates::init()
{
    folder = std::make_unique<QTemporaryDir>();
    qputenv("QUEUE_ROOT", folder->path().toUtf8());
    qputenv("PATH", folder->filePath(u"bin"_s).toUtf8() + ':' + formerPath);
    QDir(folder->path()).mkpath(u"tmp"_s);
    QDir(folder->path()).mkpath(u"bin"_s);
    source = folder->filePath(u"till's card.p12"_s);
    write(source, "a certificate");
    tool("echo pem >\"$out\"");
    log = std::make_unique<LogCapture>(u"certificates"_s);
}

void TestCertificates::cleanup()
{
    log.reset();
    qputenv("PATH", formerPath);
    qunsetenv("QUEUE_ROOT");
}

void TestCertificates::tool(const QByteArray &script)
{
    const QString path = folder->filePath(u"bin/openssl"_s);
    const QByteArray here = folder->path().toUtf8();
    write(path, "#!/bin/sh\n"
                "printf '%s\\n' \"$@\" >'"
                    + here
                    + "/arguments'\n"
                      "printf '%s' \"$QUEUE_TEST_PASSWORD\" >'"
                    + here
                    + "/variable'\n"
                      "echo call >>'"
                    + here
                    + "/calls'\n"
                      "out=$7\n"
                    + script + "\n");
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

QString TestCertificates::convert(const CertificateRules &rules)
{
    return convertCertificate(*Log4Qt::LogManager::logger(u"certificates"_s), source, u"se cret"_s,
                              rules)
        .pem;
}

int TestCertificates::calls() const
{
    return static_cast<int>(read(folder->filePath(u"calls"_s)).count("call"));
}

void TestCertificates::argumentsOfTheTool_data()
{
    QTest::addColumn<CertificateRules>("rules");
    QTest::addColumn<QString>("passwordSource");
    QTest::addColumn<QStringList>("further");

    CertificateRules legacy = common;
    legacy.furtherArguments = {u"-legacy"_s};
    QTest::newRow("common") << common << u"pass:se cret"_s << QStringList();
    QTest::newRow("further argument") << legacy << u"pass:se cret"_s << QStringList{u"-legacy"_s};
    QTest::newRow("variable") << isolated << u"env:QUEUE_TEST_PASSWORD"_s << QStringList();
}

void TestCertificates::argumentsOfTheTool()
{
    QFETCH(CertificateRules, rules);
    QFETCH(QString, passwordSource);
    QFETCH(QStringList, further);

    const QString pem = convert(rules);
    QVERIFY(!pem.isEmpty());
    const QStringList expected =
        QStringList{u"pkcs12"_s, u"-in"_s, source,        u"-passin"_s,  passwordSource,
                    u"-out"_s,   pem,      u"-passout"_s, passwordSource}
        + further;
    QCOMPARE(QString::fromUtf8(read(folder->filePath(u"arguments"_s))),
             expected.join(u'\n') + u'\n');
    QCOMPARE(log->lines(), QStringList());
}

void TestCertificates::passwordInTheEnvironment()
{
    convert(isolated);
    QCOMPARE(read(folder->filePath(u"variable"_s)), "se cret");
    QVERIFY(!read(folder->filePath(u"arguments"_s)).contains("cret"));
    QVERIFY(!qEnvironmentVariableIsSet("QUEUE_TEST_PASSWORD"));
}

void TestCertificates::endings_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("isConverted");
    QTest::newRow("pfx") << u"a.pfx"_s << true;
    QTest::newRow("p12") << u"a.p12"_s << true;
    QTest::newRow("upper case") << u"a.PFX"_s << false;
    QTest::newRow("mixed case") << u"a.P12"_s << false;
    QTest::newRow("pem") << u"a.pem"_s << false;
    QTest::newRow("no point") << u"ap12"_s << false;
    QTest::newRow("in the middle") << u"a.p12.old"_s << false;
}

void TestCertificates::endings()
{
    QFETCH(QString, name);
    QFETCH(bool, isConverted);
    source = folder->filePath(name);
    if (isConverted)
        write(source, "a certificate");
    // Any other file is not checked and need not exist.
    QCOMPARE(convert(isolated) == source, !isConverted);
    QCOMPARE(calls(), isConverted ? 1 : 0);
    QCOMPARE(log->lines(), QStringList());
}

void TestCertificates::nameIsTheDigest_data()
{
    QTest::addColumn<CertificateRules>("rules");
    QTest::addColumn<QString>("name");
    QTest::newRow("common") << common
                            << u"/tmp/queue_test_%1.pem"_s.arg(
                                   hex("a certificate", QCryptographicHash::Md5));
    QTest::newRow("private") << isolated
                             << u"/tmp/test-certs/%1.pem"_s.arg(
                                    hex("a certificate", QCryptographicHash::Sha256));
}

void TestCertificates::nameIsTheDigest()
{
    QFETCH(CertificateRules, rules);
    QFETCH(QString, name);
    QCOMPARE(convert(rules), folder->path() + name);
    QCOMPARE(read(folder->path() + name), "pem\n");
}

void TestCertificates::convertsOncePerContent()
{
    const QString first = convert();
    QCOMPARE(convert(), first);
    QCOMPARE(calls(), 1);

    source = folder->filePath(u"another name.pfx"_s);
    write(source, "a certificate");
    QCOMPARE(convert(), first);
    QCOMPARE(calls(), 1);

    write(source, "a new certificate");
    QVERIFY(convert() != first);
    QCOMPARE(calls(), 2);
}

void TestCertificates::passwordIsNotTriedOnAReadyFile()
{
    const QString pem = convert();
    tool("exit 1");
    QCOMPARE(convert(), pem);
    QCOMPARE(log->lines(), QStringList());
}

void TestCertificates::unreadableSource_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("missing") << u"missing.p12"_s;
    QTest::newRow("none") << QString();
    QTest::newRow("a folder") << u"folder.p12"_s;
    QTest::newRow("in a missing folder") << u"missing/a.p12"_s;
    if (geteuid() != 0)
        QTest::newRow("not allowed") << u"forbidden.p12"_s;
}

void TestCertificates::unreadableSource()
{
    QFETCH(QString, name);
    QDir(folder->path()).mkpath(u"folder.p12"_s);
    write(folder->filePath(u"forbidden.p12"_s), "x");
    QFile::setPermissions(folder->filePath(u"forbidden.p12"_s), QFile::Permissions());
    source = name.isEmpty() ? name : folder->filePath(name);
    QTest::failOnWarning(QRegularExpression(u"."_s));
    CertificateRules privateRules = isolated;
    privateRules.convertedEndings.clear();
    for (const CertificateRules &rules : {common, privateRules}) {
        log->clear();
        QCOMPARE(convert(rules), QString());
        QCOMPARE(log->lines(), QStringList{u"ERROR Ошибка чтения сертификата "_s + source});
    }
    QCOMPARE(calls(), 0);
}

void TestCertificates::failedRun_data()
{
    QTest::addColumn<QByteArray>("script");
    QTest::newRow("exit code 1") << "echo half >\"$out\"; exit 1"_ba;
    QTest::newRow("exit code 255") << "echo half >\"$out\"; exit 255"_ba;
    QTest::newRow("with rights of its own") << "echo half >\"$out\"; chmod 644 \"$out\"; exit 1"_ba;
    QTest::newRow("ended by a signal") << "echo half >\"$out\"; kill -9 $$"_ba;
}

void TestCertificates::failedRun()
{
    QFETCH(QByteArray, script);
    tool(script);

    QCOMPARE(convert(common), QString());
    QCOMPARE(log->lines(), QStringList{u"ERROR Ошибка генерации сертификата"_s});
    const QString left = folder->filePath(
        u"tmp/queue_test_%1.pem"_s.arg(hex("a certificate", QCryptographicHash::Md5)));
    QCOMPARE(read(left), "half\n");

    log->clear();
    QCOMPARE(convert(isolated), QString());
    QCOMPARE(log->lines(), QStringList{u"ERROR Ошибка генерации PEM-сертификата из "_s + source});
    QCOMPARE(QDir(folder->filePath(u"tmp/test-certs"_s)).entryList(QDir::Files), QStringList());

    tool("echo pem >\"$out\"");
    QVERIFY(!convert(isolated).isEmpty());
    QCOMPARE(read(convert(common)), "pem\n");
}

void TestCertificates::missingTool()
{
    qputenv("PATH", folder->filePath(u"nothing"_s).toUtf8());
    QCOMPARE(convert(common), QString());
    QCOMPARE(convert(isolated), QString());
    QCOMPARE(log->lines(), (QStringList{u"ERROR Ошибка генерации сертификата"_s,
                                        u"ERROR Ошибка генерации PEM-сертификата из "_s + source}));
    QCOMPARE(QDir(folder->filePath(u"tmp"_s)).entryList(QDir::Files), QStringList());
}

void TestCertificates::toolThatWritesNothing_data()
{
    QTest::addColumn<QByteArray>("script");
    QTest::newRow("the file stays empty") << "true"_ba;
    QTest::newRow("the file is gone") << "rm \"$out\""_ba;
}

/// The exit code alone decides, but what is left must not pass for a certificate later.
void TestCertificates::toolThatWritesNothing()
{
    QFETCH(QByteArray, script);
    for (const CertificateRules &rules : {common, isolated}) {
        tool(script);
        const int before = calls();
        const QString pem = convert(rules);
        QVERIFY(!pem.isEmpty());
        QVERIFY(!QFileInfo::exists(pem));
        tool("echo pem >\"$out\"");
        QCOMPARE(convert(rules), pem);
        QCOMPARE(read(pem), "pem\n");
        QCOMPARE(calls(), before + 2);
    }
    QCOMPARE(log->lines(), QStringList());
}

void TestCertificates::hangingTool()
{
    tool("echo half >\"$out\"; echo $$ >'" + folder->path().toUtf8() + "/pid'; exec sleep 1000");
    CertificateRules rules = isolated;
    rules.timeLimit = 300ms;
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(convert(rules), QString());
    QVERIFY2(timer.elapsed() >= 300 && timer.elapsed() < 20'000,
             qPrintable(QString::number(timer.elapsed())));
    QCOMPARE(log->lines(), QStringList{u"ERROR Ошибка генерации PEM-сертификата из "_s + source});
    QCOMPARE(QDir(folder->filePath(u"tmp/test-certs"_s)).entryList(QDir::Files), QStringList());
    const QByteArray pid = read(folder->filePath(u"pid"_s)).trimmed();
    QVERIFY(!pid.isEmpty());
    QVERIFY(!QFileInfo::exists(u"/proc/"_s + QString::fromLatin1(pid)));
}

void TestCertificates::talkativeTool()
{
    // More output than a pipe holds, on both streams, and a read from standard input.
    tool("head -c 1000000 /dev/zero; head -c 1000000 /dev/zero >&2; "
         "read answer && exit 1; echo pem >\"$out\"");
    QVERIFY(!convert().isEmpty());
}

void TestCertificates::noShell()
{
    source = folder->filePath(u"$(touch touched);`touch touched` & a.p12"_s);
    write(source, "a certificate");
    QVERIFY(!convert().isEmpty());
    QVERIFY(read(folder->filePath(u"arguments"_s)).contains("$(touch touched);`touch touched`"));
    QVERIFY(!QFileInfo::exists(u"touched"_s));
}

void TestCertificates::privateFolderAndFile()
{
    tool("umask 0; echo pem >\"$out\"");
    const QFileInfo pem(convert(isolated));
    QCOMPARE(pem.permissions() & foreign, QFile::Permissions());
    QVERIFY(!(pem.permissions() & QFile::ExeOwner));
    QVERIFY(pem.permissions() & QFile::ReadOwner);
    const QFileInfo place(pem.path());
    QCOMPARE(place.permissions() & foreign, QFile::Permissions());
    QVERIFY(place.permissions() & QFile::ExeOwner);

    QCOMPARE(QFileInfo(convert(common)).permissions() & foreign, QFile::Permissions());
    QVERIFY(!(QFileInfo(convert(common)).permissions() & QFile::ExeOwner));
    // The rights that the tool sets are kept for a file that is not private.
    write(source, "another certificate");
    tool("echo pem >\"$out\"; chmod 644 \"$out\"");
    QVERIFY(QFileInfo(convert(common)).permissions() & QFile::ReadOther);
    QCOMPARE(QFileInfo(convert(isolated)).permissions() & foreign, QFile::Permissions());
}

void TestCertificates::folderCannotBeMade_data()
{
    QTest::addColumn<QString>("inTheWay");
    QTest::newRow("a file in its place") << u"tmp/test-certs"_s;
    QTest::newRow("a file in the place of the folder above") << u"tmp"_s;
}

void TestCertificates::folderCannotBeMade()
{
    QFETCH(QString, inTheWay);
    QDir().rmdir(folder->filePath(inTheWay));
    write(folder->filePath(inTheWay), "a file in the way");
    QCOMPARE(convert(isolated), QString());
    QCOMPARE(log->lines(), QStringList{u"ERROR Не удалось создать каталог для сертификатов "_s
                                       + folder->filePath(u"tmp/test-certs"_s)});
    QCOMPARE(calls(), 0);
}

/// Only a private folder is created, with those above it.
void TestCertificates::missingFolder()
{
    QVERIFY(QDir().rmdir(folder->filePath(u"tmp"_s)));
    QCOMPARE(convert(common), QString());
    QCOMPARE(log->lines(), QStringList{u"ERROR Ошибка генерации сертификата"_s});
    QCOMPARE(calls(), 0);
    QVERIFY(!QFileInfo::exists(folder->filePath(u"tmp"_s)));
    QVERIFY(!convert(isolated).isEmpty());
}

/// A folder of the service itself, with the mode of a file whose writing was cut off.
void TestCertificates::folderInThePlaceOfTheFile()
{
    const QByteArray path = folder
                                ->filePath(u"tmp/queue_test_%1.pem"_s.arg(
                                    hex("a certificate", QCryptographicHash::Md5)))
                                .toUtf8();
    QCOMPARE(::mkdir(path.constData(), 0700), 0);
    const ConvertedCertificate certificate = convertCertificate(
        *Log4Qt::LogManager::logger(u"certificates"_s), source, u"se cret"_s, common);
    QCOMPARE(certificate.pem, QString());
    QVERIFY(!certificate.isRefused);
    QCOMPARE(log->lines(), QStringList{u"ERROR Ошибка генерации сертификата"_s});
    QCOMPARE(calls(), 0);
    struct stat status = {};
    QCOMPARE(::stat(path.constData(), &status), 0);
    QVERIFY(S_ISDIR(status.st_mode));
}

void TestCertificates::readyFileInAPrivateFolder()
{
    const QString pem = convert(isolated);
    QFile::setPermissions(QFileInfo(pem).path(), QFile::ReadOwner | QFile::WriteOwner
                                                     | QFile::ExeOwner | QFile::ReadOther);
    QCOMPARE(convert(isolated), pem);
    QCOMPARE(calls(), 1);
    QCOMPARE(QFileInfo(QFileInfo(pem).path()).permissions() & foreign, QFile::Permissions());
}

void TestCertificates::realTool_data()
{
    QTest::addColumn<CertificateRules>("rules");
    CertificateRules legacy = common;
    legacy.furtherArguments = {u"-legacy"_s};
    QTest::newRow("common") << common;
    QTest::newRow("legacy") << legacy;
    QTest::newRow("variable") << isolated;
}

void TestCertificates::realTool()
{
    QFETCH(CertificateRules, rules);
    QVERIFY(QFile::remove(folder->filePath(u"bin/openssl"_s)));
    const QString pem = convertCertificate(*Log4Qt::LogManager::logger(u"certificates"_s),
                                           realPkcs12, u"secret"_s, rules)
                            .pem;
    const QByteArray content = read(pem);
    QVERIFY(content.contains("-----BEGIN CERTIFICATE-----"));
    // The key remains protected.
    QVERIFY(content.contains("-----BEGIN ENCRYPTED PRIVATE KEY-----"));
    QVERIFY(!content.contains("-----BEGIN PRIVATE KEY-----"));
    QCOMPARE(log->lines(), QStringList());
}

void TestCertificates::realToolWithAWrongPassword_data()
{
    QTest::addColumn<QString>("password");
    QTest::newRow("wrong") << u"wrong"_s;
    QTest::newRow("empty") << u""_s;
}

void TestCertificates::realToolWithAWrongPassword()
{
    QFETCH(QString, password);
    QVERIFY(QFile::remove(folder->filePath(u"bin/openssl"_s)));
    QCOMPARE(convertCertificate(*Log4Qt::LogManager::logger(u"certificates"_s), realPkcs12,
                                password, isolated)
                 .pem,
             QString());
    QCOMPARE(log->lines(),
             QStringList{u"ERROR Ошибка генерации PEM-сертификата из "_s + realPkcs12});
    QCOMPARE(QDir(folder->filePath(u"tmp/test-certs"_s)).entryList(QDir::Files), QStringList());
}

void TestCertificates::severalAtOnce()
{
    QVERIFY(QFile::remove(folder->filePath(u"bin/openssl"_s)));
    QStringList results(4);
    QList<QThread *> threads;
    for (QString &result : results)
        threads.append(QThread::create([this, &result] {
            result = convertCertificate(*Log4Qt::LogManager::logger(u"certificates"_s), realPkcs12,
                                        u"secret"_s, common)
                         .pem;
        }));
    for (QThread *thread : std::as_const(threads))
        thread->start();
    for (QThread *thread : std::as_const(threads)) {
        thread->wait();
        delete thread;
    }
    for (const QString &result : std::as_const(results))
        QCOMPARE(result, results.first());
    QVERIFY(read(results.first()).contains("-----BEGIN ENCRYPTED PRIVATE KEY-----"));
}

void TestCertificates::halfWrittenFileIsNeverSeen()
{
    // The tool waits in the middle until the test lets it continue.
    const QByteArray gatePath = '\'' + folder->path().toUtf8() + "/gate'";
    tool("mkfifo " + gatePath + "; echo half >\"$out\"; echo >" + gatePath
         + "; echo whole >>\"$out\"");
    const QString pem = folder->filePath(
        u"tmp/queue_test_%1.pem"_s.arg(hex("a certificate", QCryptographicHash::Md5)));
    QList<QByteArray> seen(3);
    QList<QThread *> threads;
    for (QByteArray &content : seen) {
        threads.append(QThread::create([this, &content] { content = read(convert()); }));
        threads.last()->start();
        QTRY_COMPARE(read(pem), "half\n");
    }
    for (const QByteArray &content : std::as_const(seen))
        QCOMPARE(content, QByteArray());
    QFile gate(folder->filePath(u"gate"_s));
    QVERIFY(gate.open(QIODevice::ReadOnly));
    for (QThread *thread : std::as_const(threads)) {
        thread->wait();
        delete thread;
    }
    for (const QByteArray &content : std::as_const(seen))
        QCOMPARE(content, "half\nwhole\n");
    QCOMPARE(calls(), 1);
}

void TestCertificates::cutOffFileIsMadeAgain_data()
{
    QTest::addColumn<CertificateRules>("rules");
    QTest::newRow("common") << common;
    QTest::newRow("private") << isolated;
}

void TestCertificates::cutOffFileIsMadeAgain()
{
    QFETCH(CertificateRules, rules);
    // The service is killed while the tool writes, so the marker file stays.
    pid_t child = ::fork();
    if (child == 0) {
        ::setpgid(0, 0);
        tool("echo half >\"$out\"; kill -9 $PPID; exec sleep 1000");
        convert(rules);
        ::_exit(0);
    }
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    QVERIFY(WIFSIGNALED(status));
    const QStringList left = QDir(rootedPath(rules.folder)).entryList({u"*.pem"_s}, QDir::Files);
    QCOMPARE(left.size(), 1);
    QCOMPARE(read(rootedPath(rules.folder) + u'/' + left.first()), "half\n");
    ::kill(-child, SIGKILL);

    tool("echo pem >\"$out\"");
    QCOMPARE(read(convert(rules)), "pem\n");
    QCOMPARE(calls(), 2);
    convert(rules);
    QCOMPARE(calls(), 2);

    // The same holds for files of a failed run.
    write(source, "another certificate");
    tool("echo half >\"$out\"; exit 1");
    QVERIFY(convert(rules).isEmpty());
    tool("echo pem >\"$out\"");
    QCOMPARE(read(convert(rules)), "pem\n");
}

void TestCertificates::fullDisk_data()
{
    QTest::addColumn<QByteArray>("left");
    const QByteArray certificate = "-----BEGIN CERTIFICATE-----\nAA==\n-----END CERTIFICATE-----\n";
    QTest::newRow("in a certificate") << certificate.left(40);
    QTest::newRow("in the last line") << certificate
                                             + "-----BEGIN ENCRYPTED PRIVATE KEY-----\nAA==\n"
                                               "-----END ENC";
    QTest::newRow("between two") << certificate.left(40) + "\n" + certificate;
    QTest::newRow("in a key") << certificate + "-----BEGIN ENCRYPTED PRIVATE KEY-----\nAA";
}

/// The tool ends with exit code 0 when the disk is full.
void TestCertificates::fullDisk()
{
    QFETCH(QByteArray, left);
    tool("printf '%s' '" + left + "' >\"$out\"");
    QCOMPARE(convert(common), QString());
    QCOMPARE(convert(isolated), QString());
    QCOMPARE(log->lines(), (QStringList{u"ERROR Ошибка генерации сертификата"_s,
                                        u"ERROR Ошибка генерации PEM-сертификата из "_s + source}));
    tool("printf '%s\\n' '-----BEGIN KEY-----' AA== '-----END KEY-----' >\"$out\"");
    QVERIFY(!convert(common).isEmpty());
    QVERIFY(!convert(isolated).isEmpty());
}

void TestCertificates::planted_data()
{
    QTest::addColumn<bool>("isFolder");
    QTest::addColumn<QString>("plant");
    QTest::addColumn<QString>("objection");
    for (const bool isFolder : {true, false}) {
        const auto row = [isFolder](const char *name, const QString &plant,
                                    const QString &objection) {
            QTest::addRow("%s, %s", isFolder ? "folder" : "file", name)
                << isFolder << plant << objection;
        };
        row("a link", u"link"_s, u"это символическая ссылка"_s);
        row("a link to nowhere", u"dangling"_s, u"это символическая ссылка"_s);
        row("the group may write", u"0770"_s, u"открыт другим пользователям на запись"_s);
        row("all may write", u"0777"_s, u"открыт другим пользователям на запись"_s);
        if (geteuid() == 0)
            row("of another user", u"foreign"_s, u"принадлежит другому пользователю"_s);
    }
    QTest::newRow("file, a second name")
        << false << u"second"_s << u"у файла есть второе имя (жёсткая ссылка)"_s;
}

void TestCertificates::planted()
{
    QFETCH(bool, isFolder);
    QFETCH(QString, plant);
    QFETCH(QString, objection);
    const QString elsewhere = folder->filePath(u"elsewhere"_s);
    const QString place = isFolder ? folder->filePath(u"tmp/test-certs"_s)
                                   : folder->filePath(u"tmp/queue_test_%1.pem"_s.arg(
                                       hex("a certificate", QCryptographicHash::Md5)));
    const bool isLink = plant == u"link" || plant == u"dangling";
    const QString made = plant == u"link" || plant == u"second" ? elsewhere : place;
    if (plant != u"dangling") {
        if (isFolder)
            QVERIFY(QDir().mkpath(made));
        else
            write(made, "of a stranger");
    }
    const QByteArray path = place.toUtf8();
    if (isLink)
        QVERIFY(QFile::link(elsewhere, place));
    else if (plant == u"second")
        QCOMPARE(::link(elsewhere.toUtf8().constData(), path.constData()), 0);
    else if (plant == u"foreign")
        QCOMPARE(::chown(path.constData(), 12345, 12345), 0);
    else
        QCOMPARE(::chmod(path.constData(), plant.toUInt(nullptr, 8)), 0);

    const ConvertedCertificate certificate =
        convertCertificate(*Log4Qt::LogManager::logger(u"certificates"_s), source, u"se cret"_s,
                           isFolder ? isolated : common);
    QCOMPARE(certificate.pem, QString());
    QVERIFY(certificate.isRefused);
    QCOMPARE(calls(), 0);
    QCOMPARE(log->lines(),
             QStringList{u"ERROR %1 не используется: %2. Выясните, кто его создал, и удалите: при "
                         "следующей отправке служба создаст свой"_s.arg(place, objection)});
    // Nothing was written through a link.
    if (isFolder)
        QCOMPARE(QDir(elsewhere).entryList(QDir::Files), QStringList());
    else
        QCOMPARE(read(elsewhere), made == elsewhere && plant != u"dangling" ? "of a stranger" : "");

    QVERIFY(isFolder && !isLink ? QDir(place).removeRecursively() : QFile::remove(place));
    QVERIFY(!convert(isFolder ? isolated : common).isEmpty());
}

/// A folder that everybody may write to and whose files everybody may replace.
void TestCertificates::unprotectedFolder()
{
    const QByteArray path = folder->filePath(u"tmp"_s).toUtf8();
    QCOMPARE(::chmod(path.constData(), 0777), 0);
    for (const CertificateRules &rules : {common, isolated}) {
        log->clear();
        QCOMPARE(convert(rules), QString());
        QCOMPARE(log->lines(),
                 QStringList{u"ERROR Каталог %1 не используется: файлы в нём могут заменить другие "
                             "пользователи. Исправьте права: chmod 1777 %1"_s.arg(
                                 QString::fromUtf8(path))});
    }
    QCOMPARE(calls(), 0);
    QCOMPARE(::chmod(path.constData(), 01777), 0);
    QVERIFY(!convert(common).isEmpty());
    QVERIFY(!convert(isolated).isEmpty());
}

void TestCertificates::timeLimitOfATill()
{
    tool("exec sleep 1000");
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(convert(common), QString());
    QVERIFY2(timer.elapsed() >= 30'000 && timer.elapsed() < 60'000,
             qPrintable(QString::number(timer.elapsed())));
    QCOMPARE(log->lines(), QStringList{u"ERROR Ошибка генерации сертификата"_s});
}

void TestCertificates::faultyDisk_data()
{
    cutOffFileIsMadeAgain_data();
}

/// After a power cut, a certificate that was not synced would be a file of zeros.
void TestCertificates::faultyDisk()
{
    QFETCH(CertificateRules, rules);
    isDiskFaulty = true;
    const QString pem = convert(rules);
    isDiskFaulty = false;
    QCOMPARE(pem, QString());
    QCOMPARE(log->lines().size(), 1);
    QCOMPARE(read(convert(rules)), "pem\n");
    QCOMPARE(calls(), 2);
}

void TestCertificates::plantedDuringTheConversion()
{
    const QString pem = folder->filePath(
        u"tmp/queue_test_%1.pem"_s.arg(hex("a certificate", QCryptographicHash::Md5)));
    intruderPath = pem.toUtf8();
    const ConvertedCertificate certificate = convertCertificate(
        *Log4Qt::LogManager::logger(u"certificates"_s), source, u"se cret"_s, common);
    QCOMPARE(certificate.pem, QString());
    QVERIFY(certificate.isRefused);
    QCOMPARE(calls(), 0);
    QCOMPARE(read(pem), "of a stranger");
    QCOMPARE(log->lines().size(), 1);
    QVERIFY(log->lines().first().contains(u"открыт другим пользователям на запись"_s));
}

QTEST_GUILESS_MAIN(TestCertificates)
#include "tst_certificates.moc"
