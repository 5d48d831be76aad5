/*
 * Table-driven tests for relativeTime, which turns the gap between a date and a reference moment
 * into an English phrase such as "3 minutes ago" or "in 5 hours". phrase_data lists dates around
 * one fixed UTC moment, and phrase fetches each row and compares the result. The rows pin the unit
 * boundaries and show that each count is cut down to whole units, not rounded.
 * calendarUnitsFollowTheReadersZone checks that a calendar day across a clock change still reads
 * as a day.
 */
#include "viewmodels/RelativeTime.h"

#include <QTest>
#include <QTimeZone>

using namespace quillora;

// QtTest runs each private slot as a test function and pairs phrase_data with phrase by name,
// running phrase once per row.
class TestRelativeTime : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void phrase_data();
    void phrase();
    void calendarUnitsFollowTheReadersZone();
};

void TestRelativeTime::phrase_data()
{
    // The column types must match the QFETCH types in phrase, or the fetch fails at run time.
    QTest::addColumn<QDateTime>("date");
    QTest::addColumn<QString>("expected");

    // Relative to 2024-03-15 12:00:00 UTC.
    const QDateTime now(QDate(2024, 3, 15), QTime(12, 0), Qt::UTC);
    QTest::newRow("same moment") << now << "now";
    // Gaps under one second read as "now" in both directions, so no row ever produces "0 seconds".
    QTest::newRow("under a second ago") << now.addMSecs(-999) << "now";
    QTest::newRow("under a second ahead") << now.addMSecs(999) << "now";
    QTest::newRow("one second") << now.addSecs(-1) << "1 second ago";
    QTest::newRow("59 seconds") << now.addSecs(-59) << "59 seconds ago";
    QTest::newRow("60 seconds is a minute") << now.addSecs(-60) << "1 minute ago";
    // 119 s is 1 minute 59 seconds; it still gives "1 minute", so counts are truncated, not
    // rounded.
    QTest::newRow("119 seconds, whole minutes only") << now.addSecs(-119) << "1 minute ago";
    QTest::newRow("59 minutes 59 seconds") << now.addSecs(-3599) << "59 minutes ago";
    QTest::newRow("an hour") << now.addSecs(-3600) << "1 hour ago";
    // 86399 s is 23 h 59 min 59 s, which truncates to 23 hours.
    QTest::newRow("23 hours 59 minutes") << now.addSecs(-86399) << "23 hours ago";
    QTest::newRow("a day") << now.addDays(-1) << "1 day ago";
    QTest::newRow("six days") << now.addDays(-6) << "6 days ago";
    QTest::newRow("a week") << now.addDays(-7) << "1 week ago";
    // 13 days is 1 week and 6 days, so the count stays at one week.
    QTest::newRow("13 days") << now.addDays(-13) << "1 week ago";
    // A month back is 2024-02-15 (a leap year), so one second later the gap is 28 days 23:59:59,
    // which is 4 whole weeks; weeks run on until a full calendar month has passed.
    QTest::newRow("just under a month") << now.addMonths(-1).addSecs(1) << "4 weeks ago";
    QTest::newRow("a month") << now.addMonths(-1) << "1 month ago";
    QTest::newRow("eleven months") << now.addMonths(-11) << "11 months ago";
    QTest::newRow("a year") << now.addYears(-1) << "1 year ago";
    // 30 months is 2 years and 6 months, truncated to 2 years.
    QTest::newRow("two years and a half") << now.addMonths(-30) << "2 years ago";
    QTest::newRow("future seconds") << now.addSecs(30) << "in 30 seconds";
    QTest::newRow("future minute") << now.addSecs(60) << "in 1 minute";
    QTest::newRow("future hours") << now.addSecs(5 * 3600) << "in 5 hours";
    QTest::newRow("future days") << now.addDays(3) << "in 3 days";
    QTest::newRow("future year") << now.addYears(1) << "in 1 year";
    // The same instant shown in another zone still reads "now": instants are compared, not
    // wall-clock fields.
    QTest::newRow("other time zone, same moment") << now.toTimeZone(QTimeZone("Asia/Tokyo")) << "now";
}

void TestRelativeTime::phrase()
{
    QFETCH(QDateTime, date);
    QFETCH(QString, expected);
    // This must be the same moment the rows were built from.
    const QDateTime now(QDate(2024, 3, 15), QTime(12, 0), Qt::UTC);
    QCOMPARE(relativeTime(date, now), expected);
}

void TestRelativeTime::calendarUnitsFollowTheReadersZone()
{
    // Across the spring clock change a calendar day has 23 hours; it still reads as a day.
    const QTimeZone berlin("Europe/Berlin");
    // Without the zone's data the remaining checks would say nothing.
    QVERIFY(berlin.isValid());
    const QDateTime now(QDate(2024, 3, 31), QTime(12, 0), berlin);
    const QDateTime dayBefore(QDate(2024, 3, 30), QTime(12, 0), berlin);
    // This proves the span really crosses the clock change, so the "1 day" below must come from
    // calendar days, not from counting 24-hour blocks.
    QCOMPARE(dayBefore.secsTo(now), 23 * 3600);
    QCOMPARE(relativeTime(dayBefore, now), QStringLiteral("1 day ago"));
    // The same stored moment, given in UTC, reads the same.
    QCOMPARE(relativeTime(dayBefore.toUTC(), now), QStringLiteral("1 day ago"));
}

// Creates a QCoreApplication without GUI and runs every private slot.
QTEST_GUILESS_MAIN(TestRelativeTime)
#include "tst_relativetime.moc"
