#include "app/history/HistoryItemRow.h"
#include "app/history/HistoryPanel.h"
#include "app/history/HistoryStyle.h"
#include "app/history/HistorySymbols.h"
#include "app/history/HistoryWindow.h"
#include "app/history/TwoLineText.h"
#include "foundation/UserDefaults.h"
#include "services/history/HistoryService.h"

#include "FakePasteboard.h"
#include "HistoryWindowProbe.h"
#include "FakeRestartableTimer.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

using namespace quillora;
using namespace quillora::test;
using namespace std::chrono_literals;
using Symbol = HistorySymbols::Symbol;

namespace {

// Delayed calls the test runs when it wants, each skipped once its object is gone.
struct ManualDelays {
    struct Call {
        QPointer<QObject> context;
        std::chrono::milliseconds delay;
        std::function<void()> action;
    };
    QList<Call> pending;

    HistoryItemRow::DelayedCall delayedCall()
    {
        return [this](QObject *context, std::chrono::milliseconds delay, std::function<void()> action) {
            pending.append({context, delay, std::move(action)});
        };
    }
    // Runs the oldest pending call; false when none is left.
    bool runNext()
    {
        if (pending.isEmpty())
            return false;
        const Call call = pending.takeFirst();
        if (call.context)
            call.action();
        return true;
    }
};

// A history store of its own, a clipboard with a journal, a search timer the test fires.
struct Rig {
    QTemporaryDir dir;
    UserDefaults defaults{dir.filePath(QStringLiteral("settings.json"))};
    QStringList journal;
    FakePasteboard *pasteboard = nullptr;
    FakeRestartableTimer *timer = nullptr;
    ManualDelays delays;

    HistoryService store() { return HistoryService(defaults); }

    HistoryItem add(const QString &original, std::optional<QString> translated = std::nullopt,
                    std::optional<QString> language = std::nullopt, QDateTime when = QDateTime::currentDateTimeUtc())
    {
        const bool wasTranslated = translated.has_value();
        HistoryItem item = HistoryItem::create(original, std::move(translated), wasTranslated,
                                               wasTranslated ? std::optional(QStringLiteral("Auto-detected")) : std::nullopt,
                                               std::move(language));
        item.timestamp = HistoryItem::timestampFrom(when);
        store().addItem(item);
        return item;
    }

    HistoryViewModel::Dependencies dependencies()
    {
        auto board = std::make_unique<FakePasteboard>(&journal);
        pasteboard = board.get();
        auto calm = std::make_unique<FakeRestartableTimer>();
        timer = calm.get();
        return {&defaults, std::move(board), std::move(calm)};
    }

    std::unique_ptr<HistoryWindow> window()
    {
        auto made = std::make_unique<HistoryWindow>(dependencies(), delays.delayedCall());
        // The view model's first wait (its text at creation) has passed.
        timer->fire();
        return made;
    }
};

template <typename T>
T *child(QWidget *parent, const char *name)
{
    T *found = parent->findChild<T *>(QLatin1String(name));
    if (!found)
        qWarning() << "no child" << name;
    return found;
}

QString textOf(QWidget *parent, const char *name)
{
    QLabel *label = child<QLabel>(parent, name);
    return label ? label->text() : QStringLiteral("<missing>");
}

// The pointer over `row`: its hover buttons appear.
void hover(HistoryItemRow *row)
{
    QTest::mouseMove(row, QPoint(row->width() / 2, row->height() / 2));
}

// Where one line of drawn text has its ink, and whether its ink at `endSide` (where the text
// ends: left for right-to-left text) is a glyph on the baseline only, as a full stop or an
// ellipsis is.
struct LineInk {
    int left = -1;
    int right = -1;
    bool endsOnTheBaseline = false;
};

QList<LineInk> inkPerLine(TwoLineText *text, Qt::LayoutDirection direction)
{
    QImage image(text->size(), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    text->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    const QFontMetrics metrics = text->fontMetrics();
    const auto inked = [&](int x, int y) { return qAlpha(image.pixel(x, y)) >= 128; };
    QList<LineInk> lines;
    for (int top = 0; top + metrics.lineSpacing() <= image.height(); top += metrics.lineSpacing()) {
        const int bottom = top + metrics.lineSpacing();
        const auto columnInked = [&](int x) {
            for (int y = top; y < bottom; ++y) {
                if (inked(x, y))
                    return true;
            }
            return false;
        };
        LineInk line;
        for (int x = 0; x < image.width(); ++x) {
            if (columnInked(x)) {
                line.left = line.left < 0 ? x : line.left;
                line.right = x;
            }
        }
        if (line.left < 0)
            break;
        // The last glyph: from the end side to the first column without ink.
        const int step = direction == Qt::RightToLeft ? 1 : -1;
        int highest = bottom;
        for (int x = direction == Qt::RightToLeft ? line.left : line.right; x >= 0 && x < image.width() && columnInked(x);
             x += step) {
            for (int y = top; y < bottom; ++y) {
                if (inked(x, y)) {
                    highest = qMin(highest, y);
                    break;
                }
            }
        }
        const int baseline = top + metrics.ascent();
        line.endsOnTheBaseline = highest >= baseline - metrics.ascent() / 4;
        lines.append(line);
    }
    return lines;
}

} // namespace

class TestHistoryWindow : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void rowShowsItsItem_data();
    void rowShowsItsItem();
    void dividersBetweenRowsOnly();
    void searchFiltersAfterTheCalmPeriod();
    void emptyHistory();
    void noResultsThenClearingTheSearch();
    void copiedShowsAndGoes();
    void deleteAndClearButtons();
    void storeChangesShowAtOnce();
    void showOrRaiseKeepsOneWindow();
    void twoLineText_data();
    void twoLineText();
    void rowsRunInTheDirectionOfTheirText_data();
    void rowsRunInTheDirectionOfTheirText();
    void prefixLayoutShowsWhatTheWholeTextShows_data();
    void prefixLayoutShowsWhatTheWholeTextShows();
    void layoutFollowsTextAndFont();
    void windowNeverShrinksBelowItsSize();
    void symbolsAreNeverEmpty();
};

void TestHistoryWindow::initTestCase()
{
    // As on a machine without any icon theme: every symbol must still show.
    QIcon::setThemeSearchPaths({});
    QIcon::setThemeName(QStringLiteral("quillora-no-such-theme"));
}

void TestHistoryWindow::rowShowsItsItem_data()
{
    QTest::addColumn<QString>("original");
    QTest::addColumn<QVariant>("translated"); // null: none
    QTest::addColumn<QVariant>("language");   // null: none
    QTest::addColumn<qint64>("ageSeconds");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<int>("symbol");
    QTest::addColumn<QString>("time");

    QTest::newRow("dictated") << "buy milk" << QVariant() << QVariant() << qint64(5 * 60) << "buy milk"
                              << int(Symbol::Dictated) << "5 minutes ago";
    QTest::newRow("translated, with language") << "Guten Morgen" << QVariant(QStringLiteral("Good morning"))
                                               << QVariant(QStringLiteral("English")) << qint64(3 * 3600)
                                               << "Good morning" << int(Symbol::Translated) << "3 hours ago";
    QTest::newRow("translated, no language") << "Bonjour" << QVariant(QStringLiteral("Hello")) << QVariant()
                                             << qint64(2 * 86400) << "Hello" << int(Symbol::Translated) << "2 days ago";
    QTest::newRow("markup stays text") << "<b>bold</b> & co" << QVariant() << QVariant() << qint64(0)
                                       << "<b>bold</b> & co" << int(Symbol::Dictated) << "now";
}

void TestHistoryWindow::rowShowsItsItem()
{
    QFETCH(QString, original);
    QFETCH(QVariant, translated);
    QFETCH(QVariant, language);
    QFETCH(qint64, ageSeconds);
    QFETCH(QString, shown);
    QFETCH(int, symbol);
    QFETCH(QString, time);

    Rig rig;
    rig.add(QStringLiteral("older one"));
    rig.add(original, translated.isNull() ? std::nullopt : std::optional(translated.toString()),
            language.isNull() ? std::nullopt : std::optional(language.toString()),
            QDateTime::currentDateTimeUtc().addSecs(-ageSeconds));
    auto window = rig.window();

    QCOMPARE(textOf(window.get(), "historyCount"), QStringLiteral("2 transcriptions"));
    QCOMPARE(window->rows().size(), 2);
    HistoryItemRow *row = window->rows().first();
    QCOMPARE(row->findChild<TwoLineText *>(QStringLiteral("rowText"))->text(), shown);
    QCOMPARE(int(row->iconSymbol()), symbol);
    QCOMPARE(row->iconColor(), symbol == int(Symbol::Translated) ? HistoryStyle::blue() : HistoryStyle::green());
    QCOMPARE(textOf(row, "rowTime"), time);
    QLabel *badge = row->findChild<QLabel *>(QStringLiteral("rowLanguage"));
    QCOMPARE(badge != nullptr, !language.isNull());
    if (badge)
        QCOMPARE(badge->text(), language.toString());
    QCOMPARE(row->findChild<QLabel *>(QStringLiteral("rowTime"))->textFormat(), Qt::PlainText);
}

void TestHistoryWindow::dividersBetweenRowsOnly()
{
    Rig rig;
    for (const char *text : {"one", "two", "three"})
        rig.add(QString::fromLatin1(text));
    auto window = rig.window();
    QWidget *list = child<QWidget>(window.get(), "historyRows");
    QVERIFY(list);
    // Row, divider, row, divider, row: nothing under the last.
    QStringList kinds;
    for (int i = 0; i < list->layout()->count(); ++i) {
        QWidget *widget = list->layout()->itemAt(i)->widget();
        if (widget)
            kinds << (qobject_cast<HistoryItemRow *>(widget) ? QStringLiteral("row") : QStringLiteral("divider"));
    }
    QCOMPARE(kinds, (QStringList{"row", "divider", "row", "divider", "row"}));
    QCOMPARE(rowTexts(*window), (QStringList{"three", "two", "one"}));
}

void TestHistoryWindow::searchFiltersAfterTheCalmPeriod()
{
    Rig rig;
    rig.add(QStringLiteral("green tea"));
    rig.add(QStringLiteral("black coffee"));
    rig.add(QStringLiteral("Guten Tag"), QStringLiteral("iced TEA please"), QStringLiteral("English"));
    auto window = rig.window();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    auto *field = child<QLineEdit>(window.get(), "historySearch");
    auto *clearSearch = child<QToolButton>(window.get(), "historyClearSearch");
    QCOMPARE(field->placeholderText(), QStringLiteral("Search transcriptions..."));
    QVERIFY(clearSearch->isHidden());

    QTest::keyClicks(field, QStringLiteral("tea"));
    QCOMPARE(window->viewModel().searchQuery(), QStringLiteral("tea"));
    QVERIFY(clearSearch->isVisible());
    // Still the whole list while the typing has not calmed down.
    QCOMPARE(window->rows().size(), 3);
    QVERIFY(rig.timer->fire());
    QCOMPARE(rowTexts(*window), (QStringList{"iced TEA please", "green tea"}));
    // The count is of everything stored.
    QCOMPARE(textOf(window.get(), "historyCount"), QStringLiteral("3 transcriptions"));
}

void TestHistoryWindow::emptyHistory()
{
    Rig rig;
    auto window = rig.window();
    QCOMPARE(textOf(window.get(), "historyCount"), QStringLiteral("0 transcriptions"));
    QVERIFY(child<QToolButton>(window.get(), "historyClear")->isHidden());
    QCOMPARE(shownEmptyTitle(*window), QStringLiteral("No History Yet"));
    QCOMPARE(textOf(window.get(), "historyEmptySubtitle"), QStringLiteral("Your transcription history will appear here"));
}

void TestHistoryWindow::noResultsThenClearingTheSearch()
{
    Rig rig;
    rig.add(QStringLiteral("alpha"));
    rig.add(QStringLiteral("beta"));
    auto window = rig.window();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));

    QTest::keyClicks(child<QLineEdit>(window.get(), "historySearch"), QStringLiteral("zzz"));
    QVERIFY(shownEmptyTitle(*window).isEmpty()); // the old list until the wait is over
    QVERIFY(rig.timer->fire());
    QCOMPARE(shownEmptyTitle(*window), QStringLiteral("No Results"));
    QCOMPARE(textOf(window.get(), "historyEmptySubtitle"), QStringLiteral("Try a different search term"));
    QVERIFY(!child<QToolButton>(window.get(), "historyClear")->isHidden());

    // The clear button empties the field at once; the empty result then reads as an empty
    // history until the full list is back.
    auto *clearSearch = child<QToolButton>(window.get(), "historyClearSearch");
    QTest::mouseClick(clearSearch, Qt::LeftButton);
    QCOMPARE(window->viewModel().searchQuery(), QString());
    QCOMPARE(child<QLineEdit>(window.get(), "historySearch")->text(), QString());
    QVERIFY(clearSearch->isHidden());
    QCOMPARE(shownEmptyTitle(*window), QStringLiteral("No History Yet"));
    QVERIFY(rig.timer->fire());
    QVERIFY(shownEmptyTitle(*window).isEmpty());
    QCOMPARE(rowTexts(*window), (QStringList{"beta", "alpha"}));
}

void TestHistoryWindow::copiedShowsAndGoes()
{
    Rig rig;
    rig.add(QStringLiteral("Guten Morgen"), QStringLiteral("Good morning"), QStringLiteral("English"));
    auto window = rig.window();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    HistoryItemRow *row = window->rows().first();
    QWidget *copied = child<QWidget>(row, "rowCopied");
    QVERIFY(copied->isHidden());

    // A click on the row itself, away from its buttons, copies.
    QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(row->width() / 3, row->height() / 2));
    QCOMPARE(rig.journal, (QStringList{"clear", "setString Good morning"}));
    QVERIFY(row->showsCopiedFeedback());
    QVERIFY(copied->isVisible());
    QCOMPARE(rig.delays.pending.size(), 1);
    QCOMPARE(rig.delays.pending.first().delay, 1500ms);

    // The copy button does the same; its own hiding does not push the first one back.
    hover(row);
    QVERIFY(row->isHovering());
    auto *copyButton = child<QToolButton>(row, "rowCopyButton");
    QVERIFY(copyButton->isVisible());
    QCOMPARE(copyButton->toolTip(), QStringLiteral("Copy to clipboard"));
    QTest::mouseClick(copyButton, Qt::LeftButton);
    QCOMPARE(rig.journal.size(), 4);
    QCOMPARE(rig.delays.pending.size(), 2);

    QVERIFY(rig.delays.runNext());
    QVERIFY(!row->showsCopiedFeedback());
    // It fades out, then is gone from the layout.
    QTRY_VERIFY(copied->isHidden());
    QVERIFY(rig.delays.runNext());
    QVERIFY(!row->showsCopiedFeedback());
    QVERIFY(copied->isHidden());
}

void TestHistoryWindow::deleteAndClearButtons()
{
    Rig rig;
    rig.add(QStringLiteral("one"));
    const HistoryItem two = rig.add(QStringLiteral("two"));
    rig.add(QStringLiteral("three"));
    auto window = rig.window();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));

    HistoryItemRow *row = window->rows().at(1);
    QCOMPARE(row->item(), two);
    auto *remove = child<QToolButton>(row, "rowDeleteButton");
    QVERIFY(!remove->isVisible()); // until the pointer is over the row
    hover(row);
    QVERIFY(remove->isVisible());
    QCOMPARE(remove->toolTip(), QStringLiteral("Delete from history"));
    QPointer<HistoryItemRow> deleted(row);
    QTest::mouseClick(remove, Qt::LeftButton);
    QCOMPARE(rowTexts(*window), (QStringList{"three", "one"}));
    QCOMPARE(rig.store().loadHistory().size(), 2);
    QVERIFY(rig.journal.isEmpty()); // deleting copies nothing
    QTRY_VERIFY(!deleted);
    QCOMPARE(textOf(window.get(), "historyCount"), QStringLiteral("2 transcriptions"));

    auto *clear = child<QToolButton>(window.get(), "historyClear");
    QCOMPARE(clear->text(), QStringLiteral("Clear"));
    QCOMPARE(clear->toolTip(), QStringLiteral("Clear all history"));
    QTest::mouseClick(clear, Qt::LeftButton);
    QVERIFY(rig.store().loadHistory().isEmpty());
    QVERIFY(window->rows().isEmpty());
    QCOMPARE(shownEmptyTitle(*window), QStringLiteral("No History Yet"));
    QVERIFY(clear->isHidden());
}

void TestHistoryWindow::storeChangesShowAtOnce()
{
    Rig rig;
    rig.add(QStringLiteral("first"));
    auto window = rig.window();
    HistoryItemRow *first = window->rows().first();
    rig.add(QStringLiteral("dictated meanwhile"));
    QCOMPARE(rowTexts(*window), (QStringList{"dictated meanwhile", "first"}));
    // A row that is still listed is the same row, its state kept.
    QCOMPARE(window->rows().last(), first);
}

void TestHistoryWindow::showOrRaiseKeepsOneWindow()
{
    Rig rig;
    int built = 0;
    HistoryPanel panel([&] {
        ++built;
        return rig.dependencies();
    }, rig.delays.delayedCall());
    QVERIFY(!panel.window());

    auto openWindows = [] {
        int count = 0;
        for (QWidget *widget : QApplication::topLevelWidgets())
            count += qobject_cast<HistoryWindow *>(widget) && widget->isVisible() ? 1 : 0;
        return count;
    };
    HistoryWindow *first = panel.showOrRaise();
    QVERIFY(first);
    QVERIFY(first->isVisible());
    QCOMPARE(first->windowTitle(), QStringLiteral("Transcription History"));
    QCOMPARE(first->size(), QSize(650, 550));
    QVERIFY(first->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    QCOMPARE(first->windowType(), Qt::Tool);
    QCOMPARE(panel.showOrRaise(), first);
    QCOMPARE(openWindows(), 1);
    QCOMPARE(built, 1);

    // Hidden (the application lost the focus): shown again, search and all.
    first->viewModel().setSearchQuery(QStringLiteral("kept"));
    first->hide();
    QCOMPARE(panel.showOrRaise(), first);
    QVERIFY(first->isVisible());
    QCOMPARE(first->viewModel().searchQuery(), QStringLiteral("kept"));
    QCOMPARE(built, 1);

    // Closed: gone; the next use opens a fresh one.
    QPointer<HistoryWindow> closed(first);
    first->close();
    QTRY_VERIFY(!closed);
    QVERIFY(!panel.window());
    HistoryWindow *second = panel.showOrRaise();
    QVERIFY(second);
    QCOMPARE(second->viewModel().searchQuery(), QString());
    QCOMPARE(built, 2);
    QCOMPARE(openWindows(), 1);
}

void TestHistoryWindow::twoLineText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("lines");
    QTest::addColumn<bool>("ellipsis");

    QTest::newRow("short") << "buy milk" << 1 << false;
    QTest::newRow("two lines' worth") << "word " + QStringLiteral("word ").repeated(14) << 2 << false;
    QTest::newRow("much longer") << QStringLiteral("many words here ").repeated(40) << 2 << true;
    QTest::newRow("one long word") << QStringLiteral("x").repeated(400) << 2 << true;
    // The last line takes what is left, its breaks as spaces.
    QTest::newRow("line breaks") << "first\nsecond\nthird" << 2 << false;
    QTest::newRow("empty") << QString() << 1 << false;
}

void TestHistoryWindow::twoLineText()
{
    QFETCH(QString, text);
    QFETCH(int, lines);
    QFETCH(bool, ellipsis);
    TwoLineText label;
    label.setText(text);
    const int width = label.fontMetrics().horizontalAdvance(QStringLiteral("word ").repeated(8));
    const QStringList shown = label.linesAt(width);
    QCOMPARE(shown.size(), lines);
    QCOMPARE(shown.last().endsWith(QChar(0x2026)), ellipsis);
    for (const QString &line : shown)
        QVERIFY2(label.fontMetrics().horizontalAdvance(line) <= width, qPrintable(line));
    QCOMPARE(label.heightForWidth(width), lines * label.fontMetrics().lineSpacing());
    if (text.startsWith(QLatin1String("first")))
        QCOMPARE(shown, (QStringList{"first", "second third"}));
}

void TestHistoryWindow::rowsRunInTheDirectionOfTheirText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("direction");
    QTest::addColumn<int>("lines");
    QTest::addColumn<QString>("picture"); // written to QUILLORA_PICTURES when that is set

    const int ltr = Qt::LeftToRight;
    const int rtl = Qt::RightToLeft;
    QTest::newRow("English") << "Call the office about invoice number 42." << ltr << 1 << "ltr";
    QTest::newRow("Hebrew") << "להתקשר למשרד בעניין חשבונית ומספר 42." << rtl << 1 << "hebrew";
    QTest::newRow("Arabic") << "الطقس جميل اليوم ودرجة الحرارة 42." << rtl << 1 << "arabic";
    QTest::newRow("Hebrew, then English") << "הפגישה עם Anna ב-Zoom נקבעה ל-15:30." << rtl << 1 << "hebrew-english";
    QTest::newRow("English, then Hebrew") << "The word for peace is שלום." << ltr << 1 << "english-hebrew";
    QTest::newRow("digits, then Arabic") << "42 مرحبا بكم." << rtl << 1 << "digits-arabic";
    QTest::newRow("no strong character") << "15:30 - 42." << ltr << 1 << "neutral";
    QTest::newRow("long English, cut") << QStringLiteral("Remind me to water the plants on the balcony. ").repeated(6) << ltr << 2
                                       << "ltr-long";
    QTest::newRow("long Hebrew, cut") << QStringLiteral("להשקות את העציצים במרפסת לפני סוף השבוע 42. ").repeated(6) << rtl << 2
                                      << "hebrew-long";
    QTest::newRow("long Arabic, cut") << QStringLiteral("الطقس جميل اليوم ودرجة الحرارة 42. ").repeated(8) << rtl << 2
                                      << "arabic-long";
}

void TestHistoryWindow::rowsRunInTheDirectionOfTheirText()
{
    QFETCH(QString, text);
    QFETCH(int, direction);
    QFETCH(int, lines);
    QFETCH(QString, picture);

    Rig rig;
    rig.add(text);
    auto window = rig.window();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    HistoryItemRow *row = window->rows().first();
    auto *label = row->findChild<TwoLineText *>(QStringLiteral("rowText"));
    QCOMPARE(int(label->textDirection()), direction);

    const QList<LineInk> ink = inkPerLine(label, Qt::LayoutDirection(direction));
    QCOMPARE(ink.size(), lines);
    for (qsizetype i = 0; i < ink.size(); ++i) {
        const QString where = QStringLiteral("line %1: ink %2..%3 of %4").arg(i).arg(ink.at(i).left).arg(ink.at(i).right).arg(label->width());
        // Every line starts at the side its text starts from.
        if (direction == Qt::RightToLeft)
            QVERIFY2(ink.at(i).right >= label->width() - 3, qPrintable(where));
        else
            QVERIFY2(ink.at(i).left <= 2, qPrintable(where));
    }
    // The text's end (its full stop, or the ellipsis of a cut) is at the other side.
    QVERIFY(ink.last().endsOnTheBaseline);
    if (lines > 1)
        QVERIFY(label->shownLines().last().endsWith(QChar(0x2026)));

    const QString folder = qEnvironmentVariable("QUILLORA_PICTURES");
    if (!folder.isEmpty())
        QVERIFY(row->grab().save(QDir(folder).filePath(QStringLiteral("history-row-%1.png").arg(picture))));
}

void TestHistoryWindow::prefixLayoutShowsWhatTheWholeTextShows_data()
{
    QTest::addColumn<QString>("text");

    QTest::newRow("English words") << QStringLiteral("Remind me to water the plants on the balcony. ").repeated(200);
    QTest::newRow("Hebrew words") << QStringLiteral("להשקות את העציצים במרפסת לפני סוף השבוע 42. ").repeated(200);
    QTest::newRow("Arabic words") << QStringLiteral("الطقس جميل اليوم ودرجة الحرارة 42. ").repeated(200);
    QTest::newRow("mixed") << QStringLiteral("הפגישה עם Anna ב-Zoom נקבעה ל-15:30, room 42 في الطابق الثالث. ").repeated(150);
    QTest::newRow("no spaces (Chinese)") << QStringLiteral("今天天气很好我们去公园散步吧").repeated(300);
    QTest::newRow("one endless word") << QStringLiteral("x").repeated(20000);
    // Marks that take no room: many characters in one narrow line.
    QTest::newRow("combining marks") << QStringLiteral("e\u0301\u0302\u0303\u0304\u0306\u0307\u0308 ").repeated(2000);
    // Each break is a line; the second line gathers the rest and needs far more of it.
    QTest::newRow("short lines") << QStringLiteral("ok\n").repeated(3000);
    QTest::newRow("short lines, then a long one") << QStringLiteral("a\n").repeated(40) + QStringLiteral("word ").repeated(3000);
    QTest::newRow("emoji") << QStringLiteral("🙂🍵 tea ").repeated(2000);
    QTest::newRow("just short") << QStringLiteral("buy milk");
    QTest::newRow("just two lines") << QStringLiteral("word ").repeated(12);
}

void TestHistoryWindow::prefixLayoutShowsWhatTheWholeTextShows()
{
    QFETCH(QString, text);
    const QFont font = HistoryStyle::sized(14);
    const int average = QFontMetrics(font).averageCharWidth();
    for (const int width : {1, 3 * average, 25 * average, 80 * average}) {
        // One pass over the whole text: what the row would show without the bound.
        const QStringList whole = TwoLineText::wrap(text, font, width, text.size());
        QVERIFY(!whole.isEmpty() && whole.size() <= TwoLineText::MaxLines);
        for (const qsizetype prefix : {qsizetype(1), qsizetype(7), TwoLineText::firstPrefix(font, width)}) {
            const QStringList bounded = TwoLineText::wrap(text, font, width, prefix);
            QVERIFY2(bounded == whole, qPrintable(QStringLiteral("width %1, first prefix %2:\n%3\nwhole:\n%4")
                                                      .arg(width).arg(prefix).arg(bounded.join(u'\n'), whole.join(u'\n'))));
        }
        if (text.size() > 1000 && width > 3 * average)
            QVERIFY2(whole.last().endsWith(QChar(0x2026)), qPrintable(whole.join(u'\n')));
    }
}

void TestHistoryWindow::layoutFollowsTextAndFont()
{
    TwoLineText label;
    label.setFont(HistoryStyle::sized(14));
    const int width = label.fontMetrics().horizontalAdvance(QStringLiteral("word ").repeated(8));
    label.setText(QStringLiteral("short"));
    QCOMPARE(label.heightForWidth(width), label.fontMetrics().lineSpacing());
    // The same width again, another text: laid out anew.
    label.setText(QStringLiteral("word ").repeated(40));
    QCOMPARE(label.heightForWidth(width), 2 * label.fontMetrics().lineSpacing());
    const QStringList small = label.linesAt(width);
    label.setFont(HistoryStyle::sized(28));
    QVERIFY(label.linesAt(width) != small);
    QCOMPARE(label.heightForWidth(width), 2 * label.fontMetrics().lineSpacing());
    // Another width, then the first again: each its own lines.
    const QStringList wide = label.linesAt(3 * width);
    QVERIFY(wide.first().size() > label.linesAt(width).first().size());
    QCOMPARE(label.linesAt(3 * width), wide);
}

void TestHistoryWindow::windowNeverShrinksBelowItsSize()
{
    Rig rig;
    for (int i = 0; i < 5; ++i)
        rig.add(QStringLiteral("entry %1").arg(i));
    auto window = rig.window();
    QCOMPARE(window->minimumSize(), QSize(650, 550));
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    window->resize(265, 257);
    QCOMPARE(window->size(), QSize(650, 550));
    // Larger is the user's choice.
    window->resize(800, 700);
    QCOMPARE(window->size(), QSize(800, 700));
}

void TestHistoryWindow::symbolsAreNeverEmpty()
{
    for (int value = int(Symbol::History); value <= int(Symbol::Copy); ++value) {
        const auto symbol = Symbol(value);
        QVERIFY(!HistorySymbols::icon(symbol).isNull());
        // Drawn in the colour asked for, and not blank.
        const QImage image = HistorySymbols::tinted(symbol, 24, Qt::red).toImage();
        int inked = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor pixel = image.pixelColor(x, y);
                if (pixel.alpha() >= 128) {
                    ++inked;
                    QVERIFY(pixel.red() >= 250 && pixel.green() <= 5 && pixel.blue() <= 5);
                }
            }
        }
        QVERIFY2(inked > 20, qPrintable(QString::number(value)));
    }
}

QTEST_MAIN(TestHistoryWindow)
#include "tst_historywindow.moc"
