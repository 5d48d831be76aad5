#pragma once

#include <QString>
#include <QUrl>

namespace quillora {

// The release an update feed announces.
struct UpdateItem {
    // Compared with the running version.
    QString version;
    // What the user is shown ("1.4 (build 57)"); the version itself when the feed gives none.
    QString displayVersion;
    // Where the user gets it; https (or http on a loopback host), checked before it is kept.
    QUrl downloadPage;
};

} // namespace quillora
