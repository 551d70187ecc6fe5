#include "tests/tools/queuectl/page/reportsample.h"

#include "tests/tools/queuectl/journalfixture.h"
#include "tests/tools/queuectl/page/hostiletexts.h"
#include "tests/tools/queuectl/till.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>

using namespace Qt::StringLiterals;

namespace {

constexpr int hour = 3600;
constexpr int day = 24 * hour;

struct SampleType
{
    QString name;
    QString host;
    /// In an hour at noon.
    int messages;
    /// A part of them that is delivered at the second attempt.
    int repeatedOneIn;
};

const QList<SampleType> types{
    {u"heineken"_s, u"sales.example:8443"_s, 9, 40},
    {u"spasibo"_s, u"bonus.example"_s, 14, 25},
    {u"loya"_s, u"loya.example"_s, 11, 30},
    {u"cardlab"_s, u"cards.example"_s, 5, 60},
    {u"onlinecheck"_s, u"receipts.example"_s, 16, 80},
    {u"excisemark"_s, u"marks.example:8080"_s, 3, 20},
    {u"waybillnumber"_s, u"marks.example:8080"_s, 1, 12},
};

/// A time in which the destination of some types was away, by the clock of a former day.
struct Away
{
    QStringList types;
    int daysAgo;
    QTime from;
    QTime to;
};

const QList<Away> awayTimes{
    {{u"excisemark"_s, u"waybillnumber"_s}, 3, QTime(11, 20), QTime(16, 45)},
    {{u"spasibo"_s}, 5, QTime(18, 5), QTime(19, 50)},
    {{u"spasibo"_s}, 2, QTime(12, 0), QTime(12, 25)},
};

/// When a message is delivered, by the time at which it is written; both in seconds ago.
int deliveredAgo(const QString &type, int secondsAgo)
{
    const QDateTime now = QDateTime::currentDateTime();
    const QDateTime time = now.addSecs(-secondsAgo);
    for (const Away &away : awayTimes) {
        const QDate date = now.date().addDays(-away.daysAgo);
        if (away.types.contains(type) && time > QDateTime(date, away.from)
            && time < QDateTime(date, away.to))
            return static_cast<int>(QDateTime(date, away.to).secsTo(now));
    }
    return secondsAgo;
}

/// Messages in the hour that begins at a time, in seconds ago; the shop is open from 7 to 23.
int messagesIn(const SampleType &type, int secondsAgo)
{
    static const int share[24] = {0,   0,  0,  0,  0,  0,   0,   10,  30, 50, 70, 90,
                                  100, 95, 80, 75, 85, 110, 130, 120, 90, 50, 10, 0};
    const QDateTime time = QDateTime::currentDateTime().addSecs(-secondsAgo);
    const int weekend = time.date().dayOfWeek() > 5 ? 130 : 100;
    return type.messages * share[time.time().hour()] * weekend / 10'000;
}

QString bodyFor(const QString &host, int number)
{
    const QJsonObject body{{u"url"_s, u"https://%1/v2/sales"_s.arg(host)},
                           {u"body"_s, u"{\"receipt\":%1}"_s.arg(number)}};
    return QString::fromUtf8(QJsonDocument(body).toJson(QJsonDocument::Compact));
}

void putWaiting(Till &till, JournalFixture &journal, const QString &type, const QString &host,
                int secondsAgo, const QString &kind, int status, const QString &answer)
{
    const int id = till.database.put(type, bodyFor(host, secondsAgo));
    till.setAge(id, secondsAgo);
    if (!kind.isEmpty())
        journal.put({.id = id,
                     .type = type,
                     .verdict = u"kept"_s,
                     .kind = kind,
                     .status = status,
                     .text = answer,
                     .attempts = 1 + secondsAgo / 600,
                     .secondsAgo = 20,
                     .spanSeconds = secondsAgo - 25});
}

void putDropped(JournalFixture &journal, int id, const QString &type, int secondsAgo,
                const QString &answer, const QString &reference)
{
    journal.put({.id = id,
                 .type = type,
                 .verdict = u"dropped"_s,
                 .kind = u"request"_s,
                 .status = 200,
                 .text = answer,
                 .reference = reference,
                 .secondsAgo = secondsAgo});
}

} // namespace

void fillWithAWeek(Till &till, JournalFixture &journal)
{
    till.setSettings(u"timeout = 60\n\n[database]\ndriver = QSQLITE\n\n[network]\n"
                     "proxy = http://till17:hunter2-hunter2@proxy.example:3128\n\n"
                     "[ApMindbox]\nurl = https://mail.example/v3\npassword = hunter2-hunter2\n"_s);
    journal.run(u"BEGIN"_s);
    int id = 100'000;
    for (int secondsAgo = 8 * day; secondsAgo > 0; secondsAgo -= hour) {
        for (const SampleType &type : types) {
            const int messages = messagesIn(type, secondsAgo);
            for (int number = 0; number < messages; ++number) {
                const int first = secondsAgo - number * hour / messages;
                // What was written since then waits.
                if (first <= (type.name == u"loya" ? 2 * hour + 660 : 60))
                    continue;
                const bool isRepeated = ++id % type.repeatedOneIn == 0;
                const int end = deliveredAgo(type.name, first);
                const bool wasAway = end < first;
                const int last = wasAway ? end - number : first - 20;
                journal.put({.id = id,
                             .type = type.name,
                             .attempts = wasAway      ? 9
                                         : isRepeated ? 2
                                                      : 1,
                             .secondsAgo = wasAway || isRepeated ? last : first,
                             .spanSeconds = wasAway || isRepeated ? first - last : 0});
            }
        }
    }
    for (int secondsAgo = 2 * hour + 600; secondsAgo > 60; secondsAgo -= 420)
        putWaiting(till, journal, u"loya"_s, u"loya.example"_s, secondsAgo, u"network"_s, 0,
                   u"Время ожидания истекло"_s);
    putWaiting(till, journal, u"cardlab"_s, u"cards.example"_s, 2 * day + 4 * hour, u"request"_s,
               422, u"{\"error\":\"unknown card\"}"_s);
    putWaiting(till, journal, u"spasibo"_s, u"bonus.example"_s, 3 * hour, u"credentials"_s, 401,
               u"token expired"_s);
    for (int number = 0; number < 4; ++number)
        putWaiting(till, journal, u"onlinecheck"_s, u"receipts.example"_s, 5 + number, {}, 0, {});
    putDropped(journal, 4711, u"spasibo"_s, 3 * hour, u"Чек уже отменён"_s, u"0017/4711"_s);
    putDropped(journal, 4655, u"cardlab"_s, day + 5 * hour, u"card is blocked"_s, u"4655"_s);
    putDropped(journal, 4102, u"spasibo"_s, 4 * day, u"Чек не найден"_s, u"0017/4102"_s);
    for (const SampleType &type : types)
        journal.streak(type.name, type.name == u"loya" ? 2 * hour + 700 : 90,
                       type.name == u"loya" ? 2 * hour + 640 : 0);
    journal.run(u"COMMIT"_s);
}

void fillWithHostileTexts(Till &till, JournalFixture &journal)
{
    const QStringList texts = hostileTexts();
    QString settings;
    int id = 1;
    for (const QString &text : texts) {
        const QJsonObject body{{u"host"_s, text}, {u"body"_s, text}};
        const int row = till.database.put(
            text.left(60), QString::fromUtf8(QJsonDocument(body).toJson(QJsonDocument::Compact)));
        till.setAge(row, 100 * row);
        journal.put({.id = row,
                     .type = text,
                     .verdict = u"kept"_s,
                     .kind = u"network"_s,
                     .text = text,
                     .attempts = 3,
                     .secondsAgo = 10,
                     .spanSeconds = 90 * row});
        journal.put({.id = ++id,
                     .type = text,
                     .verdict = u"dropped"_s,
                     .kind = text,
                     .text = text,
                     .reference = text,
                     .secondsAgo = 600});
        journal.streak(text, 0, 90 * row);
        settings += u"; "_s + QString(text).replace(u'\n', u' ') + u'\n';
    }
    till.setSettings(settings);
}
