#pragma once

#include <QString>
#include <QUrl>

#include <optional>

namespace quillora {

// Opens a dictated text as a query on the search site in the default browser. Main thread.
class PerplexityService final {
public:
    // Never fails to the caller; the outcome is in the log.
    void search(const QString &query) const;

    // The search page for `query`, or none when it is blank or no URL can be made.
    static std::optional<QUrl> buildSearchURL(const QString &query);
};

} // namespace quillora
