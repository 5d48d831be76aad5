#include "HistoryWindowProbe.h"
#include "MissingComponent.h"
#include "PasteTarget.h"

#include "app/history/HistoryItemRow.h"
#include "app/history/HistoryPanel.h"
#include "app/history/HistoryWindow.h"
#include "foundation/UserDefaults.h"
#include "services/history/HistoryService.h"

#include <QApplication>
#include <QDir>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <QToolButton>

using namespace quillora;
using test::rowTexts;
using test::shownEmptyTitle;
using test::spinUntil;

namespace {

std::optional<QByteArray> run(const QStringList &arguments)
{
    return test::runProgram(QStringLiteral("xdotool"), arguments);
}

// The real pointer to `point` of `widget`, then a click there.
bool clickAt(QWidget *widget, QPoint point)
{
    const QPoint global = widget->mapToGlobal(point);
    return run({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(global.x()),
                QString::number(global.y())}) &&
           run({QStringLiteral("click"), QStringLiteral("1")});
}

bool click(QWidget *widget)
{
    return clickAt(widget, widget->rect().center());
}

} // namespace

// The history window as the tray opens it: the standard history store, the desktop's
// clipboard read back by another process, real keys and pointer clicks through the X server,
// and openbox deciding the focus.
// With QUILLORA_PICTURES set to a folder, the window's main states are saved there as PNGs
// (the pictures in docs/: QUILLORA_PICTURES=$PWD/docs bash scripts/test-env.sh ctest --test-dir build
// -R tst_historywindow_x11).
class TestHistoryWindowX11 : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void searchCopyDeleteClear();
    void hidesWhenAnotherApplicationTakesTheFocus();
    void windowManagerKeepsTheMinimumSize();

private:
    HistoryWindow *openActive();
    void picture(HistoryWindow *window, const char *name);

    QProcess m_windowManager;
    QProcess m_other; // another application, to take the focus
    QByteArray m_otherWindow;
    std::unique_ptr<HistoryPanel> m_panel;
};

void TestHistoryWindowX11::initTestCase()
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") || QGuiApplication::platformName() != QLatin1String("xcb"))
        QUILLORA_MISSING_COMPONENT("needs an X server (DISPLAY) and the xcb platform");
    if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
        QUILLORA_MISSING_COMPONENT("needs xdotool");
    const QString openbox = QStandardPaths::findExecutable(QStringLiteral("openbox"));
    if (openbox.isEmpty())
        QUILLORA_MISSING_COMPONENT("needs openbox");
    QVERIFY(test::startWindowManager(m_windowManager));
    m_other.start(QStringLiteral(PASTE_TARGET_PATH), {});
    const std::optional<QByteArray> ready = test::readReply(m_other);
    QVERIFY(ready && ready->startsWith("ready "));
    m_otherWindow = ready->mid(6);
    m_panel = std::make_unique<HistoryPanel>();
}

void TestHistoryWindowX11::cleanupTestCase()
{
    m_panel.reset();
    for (QProcess *process : {&m_other, &m_windowManager}) {
        if (process->state() == QProcess::NotRunning)
            continue;
        if (process == &m_windowManager)
            process->terminate();
        process->closeWriteChannel();
        if (!process->waitForFinished(3000))
            process->kill();
    }
}

HistoryWindow *TestHistoryWindowX11::openActive()
{
    HistoryWindow *window = m_panel->showOrRaise();
    if (!window || !QTest::qWaitForWindowActive(window, 30000))
        return nullptr;
    return window;
}

void TestHistoryWindowX11::picture(HistoryWindow *window, const char *name)
{
    const QString folder = qEnvironmentVariable("QUILLORA_PICTURES");
    if (folder.isEmpty())
        return;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QVERIFY(window->grab().save(QDir(folder).filePath(QLatin1String(name) + QStringLiteral(".png"))));
}

void TestHistoryWindowX11::searchCopyDeleteClear()
{
    HistoryService store;
    store.clearHistory();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    auto add = [&](const QString &original, std::optional<QString> translated, std::optional<QString> language, qint64 age) {
        const bool wasTranslated = translated.has_value();
        HistoryItem item = HistoryItem::create(original, std::move(translated), wasTranslated,
                                               wasTranslated ? std::optional(QStringLiteral("Auto-detected")) : std::nullopt,
                                               std::move(language));
        item.timestamp = HistoryItem::timestampFrom(now.addSecs(-age));
        store.addItem(item);
    };
    add(QStringLiteral("Remind me to water the plants on the balcony before the weekend, and to ask the "
                       "neighbours whether they can look after them while we are away in the mountains for "
                       "the whole of the next two weeks."),
        std::nullopt, std::nullopt, 3 * 86400);
    add(QStringLiteral("black coffee, no sugar"), std::nullopt, std::nullopt, 2 * 3600);
    add(QStringLiteral("Ein grüner Tee, bitte"), QStringLiteral("A green tea, please"), QStringLiteral("English"), 20 * 60);
    add(QStringLiteral("Thé glacé pour deux"), QStringLiteral("Iced tea for two"), QStringLiteral("English"), 40);

    HistoryWindow *window = openActive();
    QVERIFY(window);
    QCOMPARE(window->rows().size(), 4);
    // The search field has the keyboard: the user types right away.
    QVERIFY(run({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"), QStringLiteral("TEA")}));
    QVERIFY(spinUntil([&] { return window->rows().size() == 2; }));
    QCOMPARE(window->findChild<QLineEdit *>(QStringLiteral("historySearch"))->text(), QStringLiteral("TEA"));
    QCOMPARE(rowTexts(*window), (QStringList{"Iced tea for two", "A green tea, please"}));

    // A click on the row copies its translation; another application reads it.
    HistoryItemRow *row = window->rows().at(1);
    QVERIFY(clickAt(row, QPoint(row->width() / 3, row->height() / 2)));
    const QString expected = QStringLiteral("data text/plain ") + QString::fromLatin1(QByteArrayLiteral("A green tea, please").toHex());
    QStringList dump;
    QVERIFY2(spinUntil([&] { return (dump = test::clipboardDump(QStringLiteral(CLIPBOARD_OWNER_PATH))).contains(expected); }),
             qPrintable(dump.join(u'\n')));
    QVERIFY(row->showsCopiedFeedback());
    QVERIFY(row->isHovering());

    // Delete it with its own button, which the pointer brought up.
    auto *remove = row->findChild<QToolButton *>(QStringLiteral("rowDeleteButton"));
    QVERIFY(remove->isVisible());
    QPointer<HistoryItemRow> deleted(row);
    QVERIFY(click(remove));
    QVERIFY(spinUntil([&] { return store.loadHistory().size() == 3; }));
    QCOMPARE(rowTexts(*window), QStringList{"Iced tea for two"});
    QVERIFY(spinUntil([&] { return deleted.isNull(); }));

    // Nothing found, then the field's clear button brings back everything.
    QVERIFY(run({QStringLiteral("key"), QStringLiteral("ctrl+a")}));
    QVERIFY(run({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"), QStringLiteral("zebra")}));
    QVERIFY2(spinUntil([&] { return shownEmptyTitle(*window) == QStringLiteral("No Results"); }),
             qPrintable(window->findChild<QLineEdit *>(QStringLiteral("historySearch"))->text() + QStringLiteral(" focus ") +
                        (QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QStringLiteral("none")) +
                        QStringLiteral(" visible %1").arg(window->isVisible())));
    picture(window, "history-no-results");
    QVERIFY(click(window->findChild<QToolButton *>(QStringLiteral("historyClearSearch"))));
    QVERIFY(spinUntil([&] { return window->rows().size() == 3; }));
    QCOMPARE(window->findChild<QLineEdit *>(QStringLiteral("historySearch"))->text(), QString());

    // The state the list is mostly seen in: the pointer over a row just copied.
    HistoryItemRow *first = window->rows().first();
    QVERIFY(clickAt(first, QPoint(first->width() / 3, first->height() / 2)));
    QVERIFY(spinUntil([&] {
        auto *effect = qobject_cast<QGraphicsOpacityEffect *>(
            first->findChild<QWidget *>(QStringLiteral("rowCopied"))->graphicsEffect());
        return effect && effect->opacity() >= 1.0;
    }));
    picture(window, "history-list");

    QVERIFY(click(window->findChild<QToolButton *>(QStringLiteral("historyClear"))));
    QVERIFY(spinUntil([&] { return store.loadHistory().isEmpty() && window->rows().isEmpty(); }));
    QCOMPARE(shownEmptyTitle(*window), QStringLiteral("No History Yet"));
    QVERIFY(run({QStringLiteral("mousemove"), QStringLiteral("0"), QStringLiteral("0")}));
    picture(window, "history-empty");
}

void TestHistoryWindowX11::hidesWhenAnotherApplicationTakesTheFocus()
{
    HistoryWindow *window = openActive();
    QVERIFY(window);
    // As a click on the other application would: through the window manager.
    QVERIFY(run({QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::fromLatin1(m_otherWindow)}));
    QVERIFY(spinUntil([&] { return !window->isVisible(); }));
    // The tray brings the same window back, active again.
    QCOMPARE(openActive(), window);
    QVERIFY(window->isVisible());
}

void TestHistoryWindowX11::windowManagerKeepsTheMinimumSize()
{
    HistoryWindow *window = openActive();
    QVERIFY(window);
    const QString id = QString::number(window->winId());
    // Asked smaller than it may be: the window manager keeps it at 650 x 550. Then wider
    // but still too low, so there is a change to wait for: the width follows, the height
    // stays at the minimum.
    QVERIFY(run({QStringLiteral("windowsize"), id, QStringLiteral("265"), QStringLiteral("257")}));
    QVERIFY(run({QStringLiteral("windowsize"), id, QStringLiteral("700"), QStringLiteral("257")}));
    QVERIFY2(spinUntil([&] { return window->width() == 700; }),
             qPrintable(QStringLiteral("%1 x %2").arg(window->width()).arg(window->height())));
    QCOMPARE(window->height(), 550);
    QCOMPARE(window->minimumSize(), QSize(650, 550));
}

QTEST_MAIN(TestHistoryWindowX11)
#include "tst_historywindow_x11.moc"
