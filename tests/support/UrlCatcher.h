#pragma once

#include <QDesktopServices>
#include <QObject>
#include <QUrl>

namespace quillora::test {

// Receives the https URLs QDesktopServices would hand to the browser, while it lives.
class UrlCatcher final : public QObject {
    Q_OBJECT
public:
    UrlCatcher() { QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "open"); }
    ~UrlCatcher() override { QDesktopServices::unsetUrlHandler(QStringLiteral("https")); }

    QList<QUrl> urls;

public Q_SLOTS:
    void open(const QUrl &url) { urls.append(url); }
};

} // namespace quillora::test
