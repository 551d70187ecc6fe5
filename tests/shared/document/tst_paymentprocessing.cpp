#include "shared/core/basicexception.h"
#include "shared/document/paymentprocessingfactory.h"
#include "shared/document/valutcollection.h"
#include "tests/support/fakerestclient.h"
#include "tests/support/logcapture.h"
#include "tests/support/testsettings.h"
#include "tests/support/vtable.h"

#include <QTest>

using namespace Qt::StringLiterals;

/// The till's currencies and the payment processings that are set up for them.
class TestPaymentProcessing : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void operationsKeepTheirPlaces();
    void currencies_data();
    void currencies();
    void processingIsThatOfTheCurrency();
    void badAddressThrows_data();
    void badAddressThrows();
    void settingsAreReadAgainWhenPrepared();
    void processingOutlivesThePreparation();
    void allFieldsAreSent();
    void timeout_data();
    void timeout();
    void outcome_data();
    void outcome();

private:
    TestSettings settings{
        u"[processing]\n643 = http://rub.test/pay\n840 = https://usd.test/pay\n"_s};
};

void TestPaymentProcessing::operationsKeepTheirPlaces()
{
    QCOMPARE(slotOf(&PaymentProcessingFactory::prepare), 0);
    QVERIFY(slotOf(&PaymentProcessingFactory::getProcessing) > 0);
}

void TestPaymentProcessing::currencies_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("isEmpty");
    QTest::newRow("rouble") << 643 << false;
    QTest::newRow("the till's own") << 1 << false;
    QTest::newRow("largest") << 2147483647 << false;
    QTest::newRow("none") << 0 << true;
    QTest::newRow("below 0") << -643 << true;
}

void TestPaymentProcessing::currencies()
{
    QFETCH(int, code);
    QFETCH(bool, isEmpty);
    const Valut valut = ValutCollection().getByCode(code);
    QCOMPARE(valut.isEmpty(), isEmpty);
    QCOMPARE(valut.getCode(), isEmpty ? 0 : code);
}

void TestPaymentProcessing::processingIsThatOfTheCurrency()
{
    PaymentProcessingFactory factory;
    FakeRestClient net({reply(200), reply(200)});
    factory.getProcessing(Valut(840))->process({});
    factory.getProcessing(Valut(643))->process({});
    QCOMPARE(net.transcript(),
             (QStringList{u"POST https://usd.test/pay"_s, u"POST http://rub.test/pay"_s}));
    QVERIFY(!factory.getProcessing(Valut(978)));
    QVERIFY(!factory.getProcessing(Valut()));
}

void TestPaymentProcessing::badAddressThrows_data()
{
    QTest::addColumn<QString>("address");
    QTest::newRow("no scheme") << u"pay.test/643"_s;
    QTest::newRow("another scheme") << u"ftp://pay.test/643"_s;
    QTest::newRow("no host") << u"http:///643"_s;
    QTest::newRow("bad port") << u"http://user:secret@pay.test:port/"_s;
}

void TestPaymentProcessing::badAddressThrows()
{
    QFETCH(QString, address);
    const TestSettings bad(u"[processing]\n643 = "_s + address);
    PaymentProcessingFactory factory;
    QString text;
    try {
        factory.getProcessing(Valut(643));
    } catch (const BasicException &exception) {
        text = exception.tr().ru();
    }
    QCOMPARE(text,
             u"Параметр processing:643 не является адресом http или https, исправьте настройки"_s);
}

void TestPaymentProcessing::settingsAreReadAgainWhenPrepared()
{
    TestSettings changing(u"[processing]\n643 = http://old.test/\n"_s);
    PaymentProcessingFactory factory;
    const auto former = factory.getProcessing(Valut(643));
    QVERIFY(former);
    changing.set(u"[processing]\n643 = http://new.test/\n840 = http://added.test/\n"_s);
    QCOMPARE(factory.getProcessing(Valut(643)), former);

    factory.prepare();
    FakeRestClient net({reply(200), reply(200)});
    factory.getProcessing(Valut(643))->process({});
    factory.getProcessing(Valut(840))->process({});
    QCOMPARE(net.transcript(),
             (QStringList{u"POST http://new.test/"_s, u"POST http://added.test/"_s}));

    changing.set(QString());
    factory.prepare();
    QVERIFY(!factory.getProcessing(Valut(643)));
}

void TestPaymentProcessing::processingOutlivesThePreparation()
{
    settings.set(u"[processing]\n643 = http://rub.test/pay\n"_s);
    PaymentProcessingFactory factory;
    const auto processing = factory.getProcessing(Valut(643));
    factory.prepare();
    FakeRestClient net({json(200, {{u"success"_s, true}})});
    QVERIFY(processing->process({}));
}

void TestPaymentProcessing::allFieldsAreSent()
{
    settings.set(u"[processing]\n643 = http://rub.test/pay\n"_s);
    const QByteArray message = R"({"amount":2147483647,"big":9007199254740993,"items":[{"n":0}],)"
                               R"("sum":19.95,"valutCode":643,"заказ":"№ %1"})";
    PaymentProcessingFactory factory;
    FakeRestClient net({json(200, {{u"success"_s, true}})});
    QVERIFY(factory.getProcessing(Valut(643))
                ->process(QJsonDocument::fromJson(message).object().toVariantMap()));
    QCOMPARE(net.lastRequest().body, message);
    QCOMPARE(net.lastRequest().headers, (QMap<QString, QString>()));
    QVERIFY(net.lastRequest().logger);
}

void TestPaymentProcessing::timeout_data()
{
    QTest::addColumn<QVariantMap>("fields");
    QTest::addColumn<qint64>("timeoutMs");
    QTest::newRow("of the message") << QVariantMap{{u"timeout"_s, 7}} << qint64{7000};
    QTest::newRow("none: the client's") << QVariantMap() << qint64{0};
    QTest::newRow("not a number: the client's") << QVariantMap{{u"timeout"_s, u"x"_s}} << qint64{0};
}

void TestPaymentProcessing::timeout()
{
    QFETCH(QVariantMap, fields);
    QFETCH(qint64, timeoutMs);
    settings.set(u"[processing]\n643 = http://rub.test/pay\n"_s);
    FakeRestClient net({reply(200)});
    PaymentProcessingFactory().getProcessing(Valut(643))->process(fields);
    QCOMPARE(net.lastRequest().timeoutMs.value_or(-1), timeoutMs);
}

void TestPaymentProcessing::outcome_data()
{
    QTest::addColumn<http::Response>("answer");
    QTest::addColumn<bool>("isDone");
    QTest::addColumn<QString>("line");

    const QString unconfirmed = u"ERROR Процессинг не подтвердил выполнение операции"_s;
    const QString failed = u"ERROR Ошибка при обращении к процессингу: "_s;
    const auto refused = [&failed](const http::Response &answer) {
        return failed + answer.errorText.ru();
    };
    const http::Response serverError = json(500, {{u"success"_s, true}});
    // clang-format off
    QTest::newRow("true")            << json(200, {{u"success"_s, true}})      << true  << QString();
    QTest::newRow("false")           << json(200, {{u"success"_s, false}})     << false << unconfirmed;
    QTest::newRow("true as text")    << json(200, {{u"success"_s, u"true"_s}}) << false << unconfirmed;
    QTest::newRow("1")               << json(200, {{u"success"_s, 1}})         << false << unconfirmed;
    QTest::newRow("says nothing")    << json(200, {})                          << false << unconfirmed;
    QTest::newRow("not JSON")        << reply(200, "true")                     << false << unconfirmed;
    QTest::newRow("empty")           << reply(204)                             << false << unconfirmed;
    QTest::newRow("500 with true")   << serverError                            << false << refused(serverError);
    QTest::newRow("no connection")   << noConnection()                         << false << refused(noConnection());
    // clang-format on
}

void TestPaymentProcessing::outcome()
{
    QFETCH(http::Response, answer);
    QFETCH(bool, isDone);
    QFETCH(QString, line);
    settings.set(u"[processing]\n643 = http://rub.test/pay\n"_s);
    const LogCapture log(u"paymentprocessing"_s);
    FakeRestClient net({answer});
    QCOMPARE(PaymentProcessingFactory().getProcessing(Valut(643))->process({}), isDone);
    QCOMPARE(log.lines(), line.isEmpty() ? QStringList() : QStringList{line});
}

QTEST_GUILESS_MAIN(TestPaymentProcessing)
#include "tst_paymentprocessing.moc"
