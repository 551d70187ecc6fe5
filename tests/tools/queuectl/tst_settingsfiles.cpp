#include "tests/support/logcapture.h"
#include "tests/tools/queuectl/till.h"

#include "shared/core/config.h"
#include "shared/core/paths.h"
#include "shared/core/singleton.h"
#include "tools/queuectl/settingsfiles.h"

#include <QtTest>

using namespace Qt::StringLiterals;
using namespace queuectl;

/// Settings files, line by line.
class TestSettingsFiles : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void readsAsTheServiceDoes();
    void faultyLines_data();
    void faultyLines();
    void faultsAreThoseOfTheService();
    void findings_data();
    void findings();
    void sectionsOfOthersAreTheirOwn();
    void everyFolderIsRead();
    void masks();

private:
    std::unique_ptr<Till> till;
};

void TestSettingsFiles::init()
{
    // The former one puts the environment back.
    till.reset();
    till = std::make_unique<Till>();
}

void TestSettingsFiles::readsAsTheServiceDoes()
{
    const QString path =
        till->write(u"/tallocash/cash/queue/config/a.ini"_s,
                    "\xEF\xBB\xBF; comment\n# comment\n[Mindbox]\n  url = https://a/?b=c ; d\n"
                    "endpoint=x\n\n[queue]\ntimeout : 7\n");
    Config::setConfigsPathList(settingsFolders(), {});
    const SettingsFile file = readSettingsFile(path);
    QVERIFY(file.faults.isEmpty());
    QCOMPARE(file.settings.size(), 3);
    for (const SettingLine &line : file.settings) {
        const QString key = line.section + u':' + line.key;
        QCOMPARE(line.value, Singleton<Config>::instance()->getString(key, u"nothing"_s));
    }
    QCOMPARE(file.settings[0].line, 4);
    QCOMPARE(file.settings[2].line, 8);
}

void TestSettingsFiles::faultyLines_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("line");
    QTest::newRow("no value") << QByteArray("[queue]\ntimeout\n") << 2;
    QTest::newRow("no bracket") << QByteArray("\n[queue\n") << 2;
    QTest::newRow("not UTF-8") << QByteArray("[queue]\n\ntimeout = \xFF\n") << 3;
}

void TestSettingsFiles::faultyLines()
{
    QFETCH(const QByteArray, content);
    const SettingsFile file = readSettingsFile(till->write(u"/a.ini"_s, content));
    QCOMPARE(file.faults.size(), 1);
    QTEST(file.faults.first().line, "line");
    QVERIFY(file.faults.first().severity == SettingFault::Severity::Error);
}

void TestSettingsFiles::faultsAreThoseOfTheService()
{
    const QString path =
        till->write(u"/tallocash/cash/queue/config/a.ini"_s, "[queue]\n\nbroken\ntimeout = 3\n");
    LogCapture log(u"config"_s);
    Config::setConfigsPathList(settingsFolders(), {});
    const QString warning = log.lines().join(u'\n');
    const int line = readSettingsFile(path).faults.first().line;
    QVERIFY2(warning.contains(u"строка %1:"_s.arg(line)), qPrintable(warning));
}

void TestSettingsFiles::findings_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("finding");
    QTest::newRow("a typing error in a key")
        << QByteArray("[Mindbox]\nenpoint = x\n")
        << u"Mindbox:enpoint is not read; did you mean endpoint?"_s;
    QTest::newRow("an unknown key") << QByteArray("[Mindbox]\nfavouriteColour = x\n")
                                    << u"Mindbox:favouriteColour is not read"_s;
    QTest::newRow("a typing error in a section")
        << QByteArray("[Mindbx]\nurl = x\nendpoint = y\n")
        << u"section [Mindbx] is not read; did you mean Mindbox?"_s;
    QTest::newRow("in no section")
        << QByteArray("timeout = 3\n")
        << u"'timeout' comes before the first [section] and is not read"_s;
    QTest::newRow("not a number")
        << QByteArray("[Spasibo]\nsendLimit = many\n")
        << u"Spasibo:sendLimit = 'many' is not a whole number, the default 20 is used"_s;
    QTest::newRow("neither yes nor no")
        << QByteArray("[Mindbox]\nuseIdempotencyKey = maybe\n")
        << u"Mindbox:useIdempotencyKey = 'maybe' is neither yes nor no, the default false is used"_s;
    QTest::newRow("below the smallest value")
        << QByteArray("[queue]\ntimeout = 0\n")
        << u"queue:timeout = 0 is below the smallest value, 1 is used"_s;
    QTest::newRow("the smallest value, and a number without one")
        << QByteArray("[queue]\ntimeout = 1\n[Mindbox]\ntimeout = -5\n") << QString();
    QTest::newRow("all well") << QByteArray(
        "[Spasibo]\nsendLimit = 5\n[Mindbox]\nuseIdempotencyKey = Yes\n")
                              << QString();
    QTest::newRow("keys from outside") << QByteArray("[processing]\n643 = https://a\n"
                                                     "[ApMindbox.Redirect]\nOffline.Other = x\n")
                                       << QString();
}

void TestSettingsFiles::findings()
{
    QFETCH(const QByteArray, content);
    QFETCH(const QString, finding);
    till->write(u"/tallocash/cash/queue/config/queue.d/a.ini"_s, content);
    QStringList texts;
    const QList<SettingFault> faults = checkSettings();
    for (const SettingFault &fault : faults)
        texts.append(fault.text);
    QCOMPARE(texts.join(u'|'), finding);
}

void TestSettingsFiles::sectionsOfOthersAreTheirOwn()
{
    // The till's other programs have settings in the shared folders.
    till->write(u"/tallocash/cash/conf/other.ini"_s, "[Scanner]\nport = COM1\n");
    QVERIFY(checkSettings().isEmpty());
    till->write(u"/tallocash/cash/queue/config/other.ini"_s, "[Scanner]\nport = COM1\n");
    QCOMPARE(checkSettings().size(), 1);
}

void TestSettingsFiles::everyFolderIsRead()
{
    const QStringList folders = {u"conf"_s, u"conf/tcash.ini.d"_s, u"conf/tcash.ini.d/puppet"_s,
                                 u"queue/config"_s, u"queue/config/queue.d"_s};
    for (const QString &folder : folders)
        till->write(u"/tallocash/cash/%1/z.ini"_s.arg(folder), "broken\n");
    till->write(u"/tallocash/cash/paysystems/atolpay/atolpay.ini"_s, "broken\n");
    QCOMPARE(checkSettings().size(), folders.size() + 1);
}

void TestSettingsFiles::masks()
{
    const QString path = till->write(
        u"/a.ini"_s, "[database]\nuser = till\npassword = hush\n;password = old\n[network]\n"
                     "proxy = http://me:hush@proxy:3128\n[Mindbox]\nsecretKey=hush\n");
    const QString shown = maskedSettings(path);
    QVERIFY2(!shown.contains(u"hush") && !shown.contains(u"old"), qPrintable(shown));
    QVERIFY(shown.contains(u"user = till"));
    QVERIFY(shown.contains(u"password = ***"));
    QVERIFY(shown.contains(u"proxy:3128"));
}

QTEST_GUILESS_MAIN(TestSettingsFiles)
#include "tst_settingsfiles.moc"
