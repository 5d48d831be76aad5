#pragma once

#include <QDateTime>
#include <QString>

namespace quillora {

// How long ago (or how far ahead) `date` is from `now`, in the largest whole unit that
// fits, spelled out: "now" within a second, "1 second ago", "5 minutes ago", "2 hours ago",
// "3 days ago", "1 week ago", "4 months ago", "2 years ago", and "in 5 minutes" for a date
// ahead. Units of a day and longer count calendar days and months in `now`'s time zone.
QString relativeTime(const QDateTime &date, const QDateTime &now);

} // namespace quillora
