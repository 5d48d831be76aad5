/*
 * Checks the update-found dialog through showUpdate and through child widgets looked up by object
 * name. After showUpdate, the label must show the found display version together with appVersion()
 * as plain text. The download button must pass exactly the item's download page to the URL catcher
 * and then hide the dialog. A later showUpdate must replace both the label text and the button's
 * target.
 */
#include "app/dialogs/UpdateFoundDialog.h"
#include "services/app/BundleVersion.h"

#include "UrlCatcher.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>

using namespace quillora;
using namespace quillora::test;

class TestUpdateFoundDialog : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void showsTheVersionAndOpensTheDownloadPage()
    {
        UrlCatcher browser;
        UpdateFoundDialog dialog;
        QVERIFY(!dialog.isVisible());
        // Only the second field appears in the label and only downloadPage is clicked through, so
        // the first field is never checked here.
        const UpdateItem item{QStringLiteral("1.5"), QStringLiteral("1.5 (build 99)"),
                              QUrl(QStringLiteral("https://quillora.example/download?os=linux"))};
        dialog.showUpdate(item);
        QVERIFY(dialog.isVisible());

        auto *text = dialog.findChild<QLabel *>(QStringLiteral("updateText"));
        QVERIFY(text);
        QVERIFY2(text->text().contains(QStringLiteral("Quillora 1.5 (build 99) is available")), qPrintable(text->text()));
        // Besides the found version, the label must also contain whatever appVersion() returns.
        QVERIFY2(text->text().contains(appVersion()), qPrintable(text->text()));
        // With Qt::PlainText, any markup characters in a version string are shown literally rather
        // than rendered.
        QCOMPARE(text->textFormat(), Qt::PlainText);

        auto *download = dialog.findChild<QPushButton *>(QStringLiteral("openDownloadPage"));
        QVERIFY(download);
        // Because the catcher starts empty, the later comparison proves that the click alone
        // produced exactly one URL.
        QVERIFY(browser.urls.isEmpty());
        QTest::mouseClick(download, Qt::LeftButton);
        QCOMPARE(browser.urls, QList<QUrl>{item.downloadPage});
        QVERIFY(!dialog.isVisible());
    }

    // A second release found while the window is up replaces the first.
    void showsTheLatestFound()
    {
        UrlCatcher browser;
        UpdateFoundDialog dialog;
        dialog.showUpdate({QStringLiteral("1.5"), QStringLiteral("1.5"), QUrl(QStringLiteral("https://quillora.example/1.5"))});
        dialog.showUpdate({QStringLiteral("1.6"), QStringLiteral("1.6"), QUrl(QStringLiteral("https://quillora.example/1.6"))});
        auto *text = dialog.findChild<QLabel *>(QStringLiteral("updateText"));
        QVERIFY(text->text().contains(QStringLiteral("Quillora 1.6 is available")));
        // The absence of "1.5" shows the text was rebuilt for the second item rather than added
        // to.
        QVERIFY(!text->text().contains(QStringLiteral("1.5")));
        QTest::mouseClick(dialog.findChild<QPushButton *>(QStringLiteral("openDownloadPage")), Qt::LeftButton);
        QCOMPARE(browser.urls, QList<QUrl>{QUrl(QStringLiteral("https://quillora.example/1.6"))});
    }
};

QTEST_MAIN(TestUpdateFoundDialog)
#include "tst_updatefounddialog.moc"
