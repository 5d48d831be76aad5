#include "viewmodels/RelativeTime.h"

#include <QTimeZone>

namespace quillora {

namespace {
constexpr qint64 Minute = 60;
constexpr qint64 Hour = 60 * Minute;
constexpr qint64 Day = 24 * Hour;

QString amount(qint64 count, const char *unit)
{
    return QString::number(count) + QLatin1Char(' ') + QLatin1String(unit) + (count == 1 ? QString() : QStringLiteral("s"));
}

// Whole calendar months from `from` to `to` (from <= to).
qint64 wholeMonths(const QDateTime &from, const QDateTime &to)
{
    qint64 months = qint64(to.date().year() - from.date().year()) * 12 + (to.date().month() - from.date().month());
    if (months > 0 && from.addMonths(int(months)) > to)
        --months;
    return months;
}

// Whole calendar days from `from` to `to` (from <= to), so a day with a clock change still counts one.
qint64 wholeDays(const QDateTime &from, const QDateTime &to)
{
    qint64 days = from.date().daysTo(to.date());
    if (days > 0 && from.addDays(days) > to)
        --days;
    return days;
}

// The span from `from` to `to` (from <= to) in its largest whole unit.
QString span(const QDateTime &from, const QDateTime &to)
{
    const qint64 seconds = from.secsTo(to);
    if (seconds < Minute)
        return amount(seconds, "second");
    if (seconds < Hour)
        return amount(seconds / Minute, "minute");
    const qint64 days = wholeDays(from, to);
    if (days < 1)
        return amount(seconds / Hour, "hour");
    const qint64 months = wholeMonths(from, to);
    if (months >= 12)
        return amount(months / 12, "year");
    if (months >= 1)
        return amount(months, "month");
    if (days >= 7)
        return amount(days / 7, "week");
    return amount(days, "day");
}
} // namespace

QString relativeTime(const QDateTime &date, const QDateTime &now)
{
    // Calendar units follow the clock the reader lives by.
    const QDateTime then = date.toTimeZone(now.timeZone());
    const qint64 seconds = then.secsTo(now);
    if (seconds == 0)
        return QStringLiteral("now");
    if (seconds > 0)
        return span(then, now) + QStringLiteral(" ago");
    return QStringLiteral("in ") + span(now, then);
}

} // namespace quillora
