#include "engine/reference.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace Qt::StringLiterals;

class TestReference : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void reference_data();
    void reference();
    void longTextsAreCut();
};

void TestReference::reference_data()
{
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QString>("wanted");
    const auto row = [](const char *name, const char *body, const char *keys, const char *wanted) {
        QTest::newRow(name) << QString::fromUtf8(body) << QString::fromUtf8(keys)
                            << QString::fromUtf8(wanted);
    };
    row("no key", R"({"order": "A1"})", "", "");
    row("a text", R"({"order": " A1 "})", "order", "A1");
    row("a number", R"({"order": 4711})", "order", "4711");
    row("a great number", R"({"order": 1234567890123456})", "order", "1234567890123456");
    row("an amount", R"({"sum": 10.5})", "sum", "10.5");
    row("nothing there", R"({"order": "A1"})", "receipt", "");
    row("null", R"({"order": null})", "order", "");
    row("two, in the order of the keys", R"({"a": 1, "b": "x"})", "b a", "x 1");
    row("the same twice", R"({"a": 1, "b": "1"})", "a b", "1");
    row("deeper", R"({"receipt": {"number": 5}})", "receipt.number", "5");
    row("in a text that is JSON", R"({"body": "{\"order\": {\"id\": \"A1\"}}"})", "body.order.id",
        "A1");
    row("in a text that is none", R"({"body": "order=A1"})", "body.order", "");
    row("in a list", R"({"items": [{"id": 1}, {"id": 2}]})", "items.1.id", "2");
    row("outside of a list", R"({"items": [{"id": 1}]})", "items.7.id", "");
    row("after the last of a list", R"({"items": [{"id": 1}]})", "items.1.id", "");
    row("before the first of a list", R"({"items": [{"id": 1}]})", "items.-1.id", "");
    row("each of a list", R"({"items": [{"id": 1}, 7, {"id": 2}]})", "items.*.id", "1 2");
    row("each of an object", R"({"ids": {"shop": "S", "till": 5}})", "ids.*", "S 5");
    row("each of a list in a text", R"({"body": "[{\"mark\": \"M\"}, {\"mark\": \"N\"}]"})",
        "body.*.mark", "M N");
    row("a list without a number", R"({"items": [{"id": 1}]})", "items.id", "");
    row("each of a text", R"({"body": "x"})", "body.*", "");
    row("a list of texts", R"({"ids": ["a", "b"]})", "ids", "a b");
    row("an object", R"({"order": {"id": 1}})", "order", "");
    row("lines", R"({"order": "A\n1"})", "order", "A 1");
    row("an address", R"({"url": "http://till:geheim@host:80/a?token=geheim#x"})", "url",
        "http://host:80/a");
    row("what is not an address", R"({"url": "http://till:geheim@[host/a"})", "url", "");
    row("a card", R"({"order": "4111111111111111"})", "order", "****1111");
    row("a card as a number", R"({"order": 4111111111111111})", "order", "****1111");
}

void TestReference::reference()
{
    QFETCH(QString, body);
    QFETCH(QString, keys);
    const QVariantMap map = QJsonDocument::fromJson(body.toUtf8()).object().toVariantMap();
    QTEST(referenceOf(map, keys.split(u' ', Qt::SkipEmptyParts)), "wanted");
}

void TestReference::longTextsAreCut()
{
    QCOMPARE(referenceOf({{u"order"_s, QString(5000, u'x')}}, {u"order"_s}), QString(200, u'x'));
}

QTEST_GUILESS_MAIN(TestReference)
#include "tst_reference.moc"
