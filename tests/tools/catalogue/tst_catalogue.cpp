#include "engine/basichandler.h"
#include "engine/reference.h"
#include "handlers/handlertable.h"
#include "shared/net/httpparams.h"
#include "shared/net/preparedrequestbase.h"
#include "tests/tools/catalogue/handlersource.h"
#include "tools/catalogue/keepingrule.h"
#include "tools/messagetypes/stories.h"
#include "tools/settings/settingslist.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMap>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <cxxabi.h>

#include <memory>
#include <typeinfo>

using namespace Qt::StringLiterals;
using catalogue::Fault;
using catalogue::Key;
using catalogue::Type;
using stories::Story;

namespace {

QString sourceDir()
{
    return QStringLiteral(QUEUE_SOURCE_DIR);
}

QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

/// `path, kind of fault`, one by one.
QStringList told(const QList<Fault> &faults)
{
    QStringList lines;
    for (const Fault &fault : faults) {
        switch (fault.kind) {
        case Fault::Kind::Missing:
            lines.append(u"missing %1"_s.arg(fault.path));
            break;
        case Fault::Kind::Unknown:
            lines.append(u"unknown %1"_s.arg(fault.path));
            break;
        case Fault::Kind::WrongKind:
            lines.append(u"%1 is no %2"_s.arg(fault.path, fault.expected));
            break;
        }
    }
    return lines;
}

QString className(const BasicHandler &handler)
{
    int status = 0;
    const std::unique_ptr<char, void (*)(void *)> name(
        abi::__cxa_demangle(typeid(handler).name(), nullptr, nullptr, &status), std::free);
    return QString::fromUtf8(name.get());
}

QString scenarios()
{
    return sourceDir() + u"/tests/scenarios"_s;
}

/// Scenarios with a body that the catalogue warns of: they test how the service treats such a body.
QMap<QString, QStringList> oddBodies(const QString &type)
{
    const QJsonObject file =
        QJsonDocument::fromJson(contentOf(sourceDir() + u"/tests/tools/catalogue/oddbodies.json"_s))
            .object();
    QMap<QString, QStringList> odd;
    for (auto place = file.begin(); place != file.end(); ++place) {
        if (place.key().startsWith(type + u": "_s))
            odd.insert(place.key(), place.value().toVariant().toStringList());
    }
    return odd;
}

} // namespace

/// Compares the catalogue with the handlers: their table, sources and scenarios.
class TestCatalogue : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void filesAreSound();
    void malformedFilesAreTold_data();
    void malformedFilesAreTold();
    void typesAreThoseOfTheTable();
    void handlerIsTheClass_data() { eachType(); }
    void handlerIsTheClass();
    void exampleIsGood_data() { eachType(); }
    void exampleIsGood();
    void keysAreThoseThatAreRead_data() { eachType(); }
    void keysAreThoseThatAreRead();
    void preparedRequestReadsItsKeys();
    void keyIsFoundByPath();
    void referenceIsInTheExample_data() { eachType(); }
    void referenceIsInTheExample();
    void secretsAreMarked_data() { eachType(); }
    void secretsAreMarked();
    void bodiesOfScenariosAreKnown_data() { eachType(); }
    void bodiesOfScenariosAreKnown();
    void outcomesAreAsserted_data() { eachType(); }
    void outcomesAreAsserted();
    void keepingRuleFitsTheRefusal_data();
    void keepingRuleFitsTheRefusal();
    void gapsAreFound_data();
    void gapsAreFound();
    void settingsAreThoseThatAreRead();
    void bodyIsChecked_data();
    void bodyIsChecked();
    void secretsAreMasked();
    void pageIsUpToDate();

private:
    static void eachType();
    static const Type &type();
};

void TestCatalogue::eachType()
{
    QTest::addColumn<QString>("name");
    for (const Type &type : catalogue::types())
        QTest::newRow(qPrintable(type.name)) << type.name;
}

const Type &TestCatalogue::type()
{
    return *catalogue::find(QString::fromUtf8(QTest::currentDataTag()));
}

void TestCatalogue::filesAreSound()
{
    const catalogue::Catalogue files =
        catalogue::readCatalogue(sourceDir() + u"/tools/catalogue/types"_s);
    QVERIFY2(files.faults.isEmpty(), qPrintable(files.faults.join(u'\n')));
    // A file that is not compiled in would be missing only in the programs.
    QCOMPARE(catalogue::types().size(), files.types.size());
    QVERIFY(!catalogue::find(u"nosuchtype"_s));
}

void TestCatalogue::malformedFilesAreTold_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<QString>("fault");

    const QString anywhere = u"forwarding.json, abmloyalty: "_s;
    // clang-format off
    QTest::newRow("sound")            << QString()                 << QString()                << QString();
    QTest::newRow("no JSON")          << u"\"group\": "_s          << u"group "_s              << u"forwarding.json: no JSON object"_s;
    QTest::newRow("unknown member")   << u"\"handler\": "_s        << u"\"handlr\": "_s        << anywhere + u"unknown member 'handlr'"_s;
    QTest::newRow("member missing")   << u"\"aboutRu\": "_s        << u"\"about_\": "_s        << anywhere + u"no text under 'aboutRu'"_s;
    QTest::newRow("unknown kind")     << u"\"kind\": \"text\""_s   << u"\"kind\": \"txt\""_s   << anywhere + u"key 'method' is of the unknown kind 'txt'"_s;
    QTest::newRow("unknown verdict")  << u"\"verdict\": \"kept\""_s << u"\"verdict\": \"stays\""_s << anywhere + u"unknown verdict 'stays'"_s;
    QTest::newRow("unknown failure")  << u"[\"service\", "_s       << u"[\"servise\", "_s      << anywhere + u"unknown kind of failure 'servise'"_s;
    QTest::newRow("kinds missing")    << u"\"kinds\": "_s          << u"\"reasons\": "_s       << anywhere + u"'kinds' belongs to a kept row, and to no other"_s;
    QTest::newRow("kinds of a delivery") << u"\"verdict\": \"kept\""_s << u"\"verdict\": \"delivered\""_s << anywhere + u"'kinds' belongs to a kept row, and to no other"_s;
    QTest::newRow("reason missing")   << u"\"reasons\": "_s        << u"\"reason_\": "_s       << u"forwarding.json, greenwichparkingticket: no reason is told for what is dropped"_s;
    QTest::newRow("unknown fragment") << u"\"url\",\n"_s           << u"\"uri\",\n"_s          << anywhere + u"no fragment 'uri'"_s;
    QTest::newRow("key twice")        << u"\"url\",\n"_s           << u"\"url\", \"url\",\n"_s << anywhere + u"key 'url' is there twice"_s;
    QTest::newRow("type twice")       << u"\"type\": \"cardlab\""_s << u"\"type\": \"abmloyalty\""_s << anywhere + u"the type is there twice"_s;
    QTest::newRow("unplaced type")    << u"\"type\": \"cardlab\""_s << u"\"type\": \"cardlob\""_s << u"forwarding.json, cardlob: the type has no place in order.json"_s;
    QTest::newRow("type missing")     << u"\"type\": \"cardlab\""_s << u"\"type\": \"cardlob\""_s << u"order.json: nothing is known of 'cardlab'"_s;
    // clang-format on
}

void TestCatalogue::malformedFilesAreTold()
{
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(QString, fault);

    QTemporaryDir folder;
    const QDir types(sourceDir() + u"/tools/catalogue/types"_s);
    const QStringList names = types.entryList({u"*.json"_s}, QDir::Files);
    for (const QString &name : names) {
        QString content = QString::fromUtf8(contentOf(types.filePath(name)));
        if (name == u"forwarding.json" && !from.isEmpty()) {
            const qsizetype position = content.indexOf(from);
            QVERIFY(position >= 0);
            content.replace(position, from.size(), to);
        }
        QFile copy(folder.filePath(name));
        QVERIFY(copy.open(QIODevice::WriteOnly));
        copy.write(content.toUtf8());
    }
    const QStringList faults = catalogue::readCatalogue(folder.path()).faults;
    if (fault.isEmpty())
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(u'\n')));
    else
        QVERIFY2(!faults.filter(fault).isEmpty(), qPrintable(faults.join(u'\n')));
}

void TestCatalogue::typesAreThoseOfTheTable()
{
    QStringList built;
    for (const HandlerRow &row : handlerTable())
        built.append(QString::fromUtf16(row.type));
    QStringList known;
    for (const Type &type : catalogue::types())
        known.append(type.name);
    QCOMPARE(known, built);
}

void TestCatalogue::handlerIsTheClass()
{
    HandlerFactory factory(handlerTable());
    const std::unique_ptr<BasicHandler> handler(factory.create(type().name));
    QVERIFY(handler);
    QCOMPARE(type().handler, className(*handler));
    const QString source =
        u"%1/handlers/%2/%3.cpp"_s.arg(sourceDir(), type().group, type().handler.toLower());
    QVERIFY2(QFile::exists(source), qPrintable(source));
}

void TestCatalogue::exampleIsGood()
{
    QCOMPARE(told(catalogue::check(type(), type().example)), QStringList());

    // Each required key is in the example, and its absence is noticed.
    for (const Key &key : type().keys) {
        if (!key.required || key.name.contains(u'.'))
            continue;
        QJsonObject body = type().example;
        QVERIFY2(body.contains(key.name), qPrintable(key.name));
        body.remove(key.name);
        QCOMPARE(told(catalogue::check(type(), body)), QStringList{u"missing "_s + key.name});
    }
}

void TestCatalogue::keysAreThoseThatAreRead()
{
    const HandlerSource source(sourceDir(), type().group, type().handler);
    QVERIFY(source.isValid());

    QMap<QString, QString> read = source.readKeys();
    if (source.contains(u"serder::deserialize<http::Params>(message.body)"_s))
        read.insert(HandlerSource::keysOf(http::Params::staticMetaObject));
    if (source.contains(u"serder::deserialize<tsum::PreparedRequestBase>(message.body)"_s))
        read.insert(HandlerSource::keysOf(tsum::PreparedRequestBase::staticMetaObject));

    QStringList listed;
    for (const Key &key : type().keys) {
        if (!key.name.contains(u'.') && !key.name.contains(u'['))
            listed.append(key.name);
    }
    listed.sort();
    QCOMPARE(listed, QStringList(read.keys()));

    for (const Key &key : type().keys) {
        const QString kinds = read.value(key.name);
        if (!kinds.isEmpty() && key.kind != u"any")
            QVERIFY2(kinds.split(u' ').contains(key.kind),
                     qPrintable(u"%1: %2 is read as %3"_s.arg(key.name, key.kind, kinds)));
    }

    // Members of objects are read by name as well; headers are sent whatever their names.
    for (const Key &key : type().keys) {
        const QString member = key.name.section(u'.', -1);
        const bool isFree = member == u"*" || key.name.endsWith(u"[]") || key.name.contains(u"[].")
                            || key.name.contains(u"eaders.");
        if (key.name.contains(u'.') && !isFree)
            QVERIFY2(source.contains(u"\"%1\""_s.arg(member)), qPrintable(key.name));
    }

    const Key *timeout = catalogue::keyAt(type(), u"timeout"_s);
    if (timeout)
        QCOMPARE(timeout->defaultValue.toInt(-1), source.defaultTimeout());
}

void TestCatalogue::preparedRequestReadsItsKeys()
{
    // HandlerSource derives the keys from the rules of a request by these names.
    const QMap<QString, QString> read =
        HandlerSource::keysIn(sourceDir() + u"/handlers/common/preparedrequest.cpp"_s);
    QCOMPARE(QStringList(read.keys()),
             (QStringList{u"body"_s, u"headers"_s, u"timeout"_s, u"url"_s}));
}

void TestCatalogue::keyIsFoundByPath()
{
    const Type &type = *catalogue::find(u"platiqr"_s);
    const auto nameAt = [&type](const QString &path) {
        const Key *key = catalogue::keyAt(type, path);
        return key ? key->name : QString();
    };
    QCOMPARE(nameAt(u"timeout"_s), u"timeout"_s);
    QCOMPARE(nameAt(u"Timeout"_s), QString());
    QCOMPARE(nameAt(u"orderStatus.url"_s), u"orderStatus.url"_s);
    QCOMPARE(nameAt(u"orderStatusToken.headers.AUTHORIZATION"_s),
             u"orderStatusToken.headers.Authorization"_s);
    QCOMPARE(nameAt(u"orderStatus.headers.rquid"_s), u"orderStatus.headers.*"_s);
    QCOMPARE(nameAt(u"orderStatus.rquid"_s), QString());
}

void TestCatalogue::referenceIsInTheExample()
{
    for (const HandlerRow &row : handlerTable()) {
        if (type().name != QString::fromUtf16(row.type))
            continue;
        const QStringList keys = QString::fromUtf16(row.references).split(u' ', Qt::SkipEmptyParts);
        if (keys.isEmpty())
            return;
        // A message of `processing` may hold more than its handler reads.
        const auto isKnown = [](const QString &key) {
            return catalogue::keyAt(type(), key) || type().example.contains(key);
        };
        for (const QString &key : keys)
            QVERIFY2(isKnown(key.section(u'.', 0, 0)), qPrintable(key));
        const QString reference = referenceOf(type().example.toVariantMap(), keys);
        QVERIFY(!reference.isEmpty());
        const QJsonObject shown = catalogue::masked(type(), type().example);
        QCOMPARE(referenceOf(shown.toVariantMap(), keys), reference);
        return;
    }
    QFAIL("The type has no handler");
}

void TestCatalogue::secretsAreMarked()
{
    static const QRegularExpression name(
        u"passw|pass$|secret|^auth$|authorization|api-key|auth-token|pin$|track"_s,
        QRegularExpression::CaseInsensitiveOption);
    for (const Key &key : type().keys) {
        const QString member = key.name.section(u'.', -1);
        if (name.match(member).hasMatch())
            QVERIFY2(key.secret, qPrintable(key.name));
    }
    // In the example exactly the marked values are masked, completely.
    const QJsonObject shown = catalogue::masked(type(), type().example);
    for (const Key &key : type().keys) {
        if (!key.secret || key.name.contains(u'.') || !type().example.contains(key.name))
            continue;
        QCOMPARE(shown.value(key.name), QJsonValue(u"***"_s));
    }
}

void TestCatalogue::bodiesOfScenariosAreKnown()
{
    const QList<Story> stories = stories::storiesOf(type(), scenarios());
    QMap<QString, QStringList> found;
    for (const Story &story : stories) {
        for (const QJsonObject &body : story.bodies) {
            QStringList faults = told(catalogue::check(type(), body));
            if (!faults.isEmpty()) {
                const QString place = u"%1: %2"_s.arg(type().name, story.name);
                found[place] += faults;
                found[place].removeDuplicates();
            }
        }
    }
    const QMap<QString, QStringList> expected = oddBodies(type().name);
    QStringList news;
    for (const auto &[place, faults] : found.asKeyValueRange()) {
        if (faults != expected.value(place))
            news.append(u"%1: %2"_s.arg(place, faults.join(u", ")));
    }
    QVERIFY2(news.isEmpty(), qPrintable(news.join(u'\n')));
    QCOMPARE(QStringList(found.keys()), QStringList(expected.keys()));
}

void TestCatalogue::outcomesAreAsserted()
{
    const QStringList gaps = stories::gaps(type(), scenarios());
    QVERIFY2(gaps.isEmpty(), qPrintable(gaps.join(u'\n')));
}

void TestCatalogue::keepingRuleFitsTheRefusal_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("rule");

    const QString unusable = u"Недопустимый адрес запроса 'x'"_s;
    const QString httpError = u"Сервер ответил ошибкой, код состояния HTTP %1"_s;
    // clang-format off
    QTest::newRow("by the reply")      << u"raiffeisensbp"_s << u"service"_s << 200 << u"возврат ещё выполняется"_s << u"Another state"_s;
    QTest::newRow("by the status")     << u"raiffeisensbp"_s << u"service"_s << 503 << httpError.arg(503) << u"Any other HTTP error"_s;
    QTest::newRow("redirect")          << u"goldcrown"_s << u"service"_s << 302 << httpError.arg(302) << u"An HTTP error"_s;
    QTest::newRow("no answer")         << u"raiffeisensbp"_s << u"network"_s << 0 << u"нет связи"_s << u"No answer"_s;
    QTest::newRow("answer cut off")    << u"raiffeisensbp"_s << u"network"_s << 503 << u"нет связи"_s << u"No answer"_s;
    QTest::newRow("nothing is sent")   << u"raiffeisensbp"_s << u"request"_s << 0 << QString() << u"No address"_s;
    QTest::newRow("by the reason")     << u"frcashbox"_s << u"service"_s << 200 << u"код ошибки 8: нет бумаги"_s << u"The answer holds"_s;
    QTest::newRow("reason in lines")   << u"frcashbox"_s << u"service"_s << 200 << u"код ошибки 8: нет\nбумаги"_s << u"The answer holds"_s;
    QTest::newRow("by another reason") << u"frcashbox"_s << u"service"_s << 200 << u"ответ пуст или не прочитан"_s << u"The answer is empty"_s;
    QTest::newRow("an unknown reason") << u"frcashbox"_s << u"service"_s << 200 << u"из другой версии"_s << QString();
    QTest::newRow("no method")         << u"mindbox"_s << u"request"_s << 0 << u"неизвестный метод сообщения"_s << u"`method` is unknown"_s;
    QTest::newRow("no usable address") << u"mindbox"_s << u"request"_s << 0 << unusable << u"No answer"_s;
    QTest::newRow("no certificate")    << u"goldcrown"_s << u"certificate"_s << 0 << u"нет сертификата для соединения"_s << u"The certificate is missing"_s;
    QTest::newRow("certificate refused") << u"goldcrown"_s << u"certificate"_s << 0 << u"сертификат отвергнут"_s << u"No answer"_s;
    QTest::newRow("one rule for all")  << u"mindbox"_s << u"service"_s << 200 << u"отказ"_s << u"Any other answer"_s;
    QTest::newRow("no rule")           << u"cardlab"_s << u"weather"_s << 0 << u"гроза"_s << QString();
    // clang-format on
}

void TestCatalogue::keepingRuleFitsTheRefusal()
{
    QFETCH(const QString, type);
    QFETCH(const QString, kind);
    QFETCH(const int, status);
    QFETCH(const QString, reason);
    QFETCH(const QString, rule);

    const catalogue::Outcome *outcome =
        catalogue::keepingRule(*catalogue::find(type), {kind, status, reason});
    const QString found = outcome ? outcome->when : QString();
    QVERIFY2(rule.isEmpty() ? found.isEmpty() : found.startsWith(rule), qPrintable(found));
}

void TestCatalogue::gapsAreFound_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<QStringList>("gaps");

    const QString sent = u"Any answer with a status 2xx, whatever its content. (delivered)"_s;
    const QString refused =
        u"An HTTP error: any status except 2xx, including a redirect. The answer is not read. (kept)"_s;
    const QString service = uR"({ "verdict": "kept", "kind": "service" })"_s;
    const QString declined = u"The order is DECLINED: nothing is cancelled. (dropped)"_s;
    QTest::newRow("none") << u"cardlab"_s << QString() << QString() << QStringList();
    QTest::newRow("no end in the journal")
        << u"cardlab"_s
        << u"\"log\": [\"INFO [cardlab] Отправка сообщения\"],\n      \"outcome\": \"delivered\""_s
        << u"\"outcome\": \"removed\""_s
        << QStringList{u"cardlab: 'delivered' does not show: "_s + sent,
                       u"cardlab: no outcome for 'delivered' (removed)"_s};
    QTest::newRow("kept without its kind")
        << u"cardlab"_s << service << u"\"kept\""_s
        << QStringList{u"cardlab: 'HTTP error' does not show: "_s + refused,
                       u"cardlab: no scenario asserts: "_s + refused,
                       u"cardlab: no outcome for 'HTTP error' (kept)"_s};
    QTest::newRow("another kind") << u"cardlab"_s << service
                                  << QString(service).replace(u"service"_s, u"network"_s)
                                  << QStringList{
                                         u"cardlab: 'HTTP error' does not show: "_s + refused,
                                         u"cardlab: no scenario asserts: "_s + refused,
                                         u"cardlab: no outcome for 'HTTP error' (kept, network)"_s};
    QTest::newRow("a scenario is gone")
        << u"cardlab"_s << u"headers and timeout of"_s << u"the headers of"_s
        << QStringList{
               u"cardlab: no scenario 'headers and timeout of the message are ignored'"_s,
               u"cardlab: no outcome for 'the headers of the message are ignored' (delivered)"_s};
    QTest::newRow("a shared row needs only one of its scenarios")
        << u"abmloyalty"_s << u"connection reset before"_s << u"no connection: reset before"_s
        << QStringList();
    QTest::newRow("another reason")
        << u"platiqr3"_s << u"заказ отклонён, отмены не было"_s << u"отклонён"_s
        << QStringList{u"platiqr3: 'declined: done' does not show: "_s + declined,
                       u"platiqr3: no scenario asserts: "_s + declined,
                       u"platiqr3: no outcome for 'declined: done' (dropped, отклонён)"_s};
    QTest::newRow("no reason")
        << u"platiqr3"_s
        << u"{ \"verdict\": \"dropped\", \"reason\": \"заказ отклонён, отмены не было\" }"_s
        << u"\"dropped\""_s
        << QStringList{u"platiqr3: 'declined: done' does not show: "_s + declined,
                       u"platiqr3: no scenario asserts: "_s + declined,
                       u"platiqr3: no outcome for 'declined: done' (dropped)"_s};
}

void TestCatalogue::gapsAreFound()
{
    QFETCH(QString, type);
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(QStringList, gaps);

    const Type &known = *catalogue::find(type);
    const QString name = u"/%1/%2.json"_s.arg(known.group, type);
    QString content = QString::fromUtf8(contentOf(scenarios() + name));
    if (!from.isEmpty()) {
        QVERIFY2(content.contains(from), qPrintable(content));
        content.replace(from, to);
    }
    QTemporaryDir folder;
    QVERIFY(QDir(folder.path()).mkdir(known.group));
    QFile copy(folder.path() + name);
    QVERIFY(copy.open(QIODevice::WriteOnly));
    copy.write(content.toUtf8());
    copy.close();
    QCOMPARE(stories::gaps(known, folder.path()), gaps);
}

void TestCatalogue::settingsAreThoseThatAreRead()
{
    QStringList read;
    for (const settings::Section &section : settings::sections()) {
        if (section.scope == settings::Scope::Service)
            continue;
        if (section.pattern)
            read.append(section.name + u":*"_s);
        for (const settings::Entry &entry : section.entries)
            read.append(section.name + u':' + entry.key);
    }
    QStringList named;
    for (const Type &type : catalogue::types())
        named += type.settings;
    named.removeDuplicates();

    QStringList unnamed = read;
    for (const QString &name : std::as_const(named)) {
        const qsizetype hits =
            unnamed.removeIf([&](const QString &key) { return catalogue::fits(name, key); });
        QVERIFY2(hits > 0, qPrintable(u"no setting '%1'"_s.arg(name)));
    }
    QCOMPARE(unnamed.join(u' '), QString());
}

void TestCatalogue::bodyIsChecked_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QStringList>("faults");

    const QByteArray code =
        R"({"urls":["https://a.example/x", "nowhere"],"body":"","timeout":"ten"})";
    const QByteArray nested = R"({"body":{"id":"1","check":"2","url":"https://a.example","x":1}})";
    const QByteArray halved = R"({"body":{"id":"1"}})";
    const QByteArray numbers = R"({"rrn":7,"documentId":"x","amount":"199095"})";
    const QByteArray broken = R"({"rrn":"7","documentId":{},"amount":1.5})";
    const QByteArray headers =
        R"({"url":"https://a.example","body":"x","headers":{"x":1,"y":{"z":1}}})";
    const QByteArray open = R"({"valutCode":643,"whatever":{"a":[1]}})";
    QTest::newRow("nothing") << u"cardlab"_s << QByteArray("{}")
                             << QStringList{u"missing url"_s, u"missing body"_s};
    QTest::newRow("elements and kinds")
        << u"raiffeisensbp"_s << code
        << QStringList{u"timeout is no integer"_s, u"urls[] is no url"_s};
    QTest::newRow("unknown inside") << u"iturup"_s << nested << QStringList{u"unknown body.x"_s};
    QTest::newRow("missing inside")
        << u"iturup"_s << halved << QStringList{u"missing body.url"_s, u"missing body.check"_s};
    QTest::newRow("numbers as texts") << u"atolpay"_s << numbers << QStringList();
    QTest::newRow("wrong kinds") << u"atolpay"_s << broken
                                 << QStringList{u"amount is no integer"_s,
                                                u"documentId is no text"_s};
    QTest::newRow("any header") << u"heineken"_s << headers << QStringList();
    QTest::newRow("open body") << u"processing"_s << open << QStringList();
}

void TestCatalogue::bodyIsChecked()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, body);
    QFETCH(QStringList, faults);

    const QJsonDocument document = QJsonDocument::fromJson(body);
    QVERIFY(document.isObject());
    QCOMPARE(told(catalogue::check(*catalogue::find(name), document.object())), faults);
}

void TestCatalogue::secretsAreMasked()
{
    const QByteArray body =
        R"({"url":"https://till:s1@a.example/x","headers":{"AUTHORIZATION":"s2","X-Api-Key":"s3","X-Till":"7"},"body":"b"})";
    const QByteArray expected =
        R"({"url":"https://till:***@a.example/x","headers":{"AUTHORIZATION":"***","X-Api-Key":"***","X-Till":"7"},"body":"b"})";
    QCOMPARE(
        catalogue::masked(*catalogue::find(u"heineken"_s), QJsonDocument::fromJson(body).object()),
        QJsonDocument::fromJson(expected).object());

    const QJsonObject qr =
        catalogue::masked(*catalogue::find(u"platiqr"_s), catalogue::find(u"platiqr"_s)->example);
    const QByteArray text = QJsonDocument(qr).toJson();
    QVERIFY(!text.contains("dGlsbDo0Mg=="));
    QVERIFY(!text.contains("pfx-secret"));
    QVERIFY(text.contains("51ca"));
}

void TestCatalogue::pageIsUpToDate()
{
    const QByteArray page = contentOf(sourceDir() + u"/docs/message-types.md"_s);
    QVERIFY2(page == catalogue::toMarkdown().toUtf8(),
             "run build/dev/message-types > docs/message-types.md");
}

QTEST_GUILESS_MAIN(TestCatalogue)
#include "tst_catalogue.moc"
