/*
 * Drives the history window's widgets over a real store in a temporary settings file. The tests
 * also use a fake clipboard journal, a fake search timer, and delayed calls held in a queue that
 * the test runs itself. Tests add items through the Rig, open a window, act with the mouse,
 * keyboard or store calls, and check rows, labels, buttons and empty states by object name.
 * Several checks render widgets to images and read their pixels: where each line's ink lies,
 * whether the last glyph sits on the baseline, and how strongly text and symbols contrast with
 * what is behind them. TwoLineText's wrapping, the panel's single window and every symbol are also
 * tested on their own.
 */
#include "app/history/HistoryItemRow.h"
#include "app/history/HistoryPanel.h"
#include "app/history/HistoryStyle.h"
#include "app/history/HistorySymbols.h"
#include "app/history/HistoryWindow.h"
#include "app/history/TwoLineText.h"
#include "foundation/UserDefaults.h"
#include "services/history/HistoryService.h"
#include "settings/SettingsStyle.h"

#include "DarkPalette.h"
#include "FakePasteboard.h"
#include "HistoryWindowProbe.h"
#include "FakeRestartableTimer.h"

#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QGraphicsOpacityEffect>
#include <QHash>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QScopeGuard>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

using namespace quillora;
using namespace quillora::test;
using namespace std::chrono_literals;
using Symbol = HistorySymbols::Symbol;

namespace {

// Delayed calls the test runs when it wants, each skipped once its object is gone.
struct ManualDelays {
    // One queued call; context is a QPointer, so it reads null once its object is destroyed.
    struct Call {
        QPointer<QObject> context;
        std::chrono::milliseconds delay;
        std::function<void()> action;
    };
    QList<Call> pending;

    // Given to windows and panels in place of real timers: each call is queued with its delay, so
    // tests can inspect pending delays and run them in order.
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
        // takeFirst makes the queue run in the order the calls were made.
        const Call call = pending.takeFirst();
        // A call whose object has gone is dropped, but it still counts as run, so runNext returns
        // true.
        if (call.context)
            call.action();
        return true;
    }
};

// A history store of its own, a clipboard with a journal, a search timer the test fires.
struct Rig {
    QTemporaryDir dir;
    // Declared after dir, so the path exists when the settings are opened.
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
        // Only a translated item gets the source label; the language is passed on as given, so a
        // translated item can lack one.
        HistoryItem item = HistoryItem::create(original, std::move(translated), wasTranslated,
                                               wasTranslated ? std::optional(QStringLiteral("Auto-detected")) : std::nullopt,
                                               std::move(language));
        // Overrides the creation time, so age labels such as "5 minutes ago" are predictable.
        item.timestamp = HistoryItem::timestampFrom(when);
        store().addItem(item);
        return item;
    }

    // Each call builds new fakes and points pasteboard and timer at them, so after several windows
    // the rig reaches only the newest window's fakes.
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
    // Looks up by object name anywhere below parent; a missing child gives null after a warning
    // that names it.
    T *found = parent->findChild<T *>(QLatin1String(name));
    if (!found)
        qWarning() << "no child" << name;
    return found;
}

QString textOf(QWidget *parent, const char *name)
{
    QLabel *label = child<QLabel>(parent, name);
    // A missing label gives a marker text, so a comparison fails with a readable difference
    // instead of a null dereference.
    return label ? label->text() : QStringLiteral("<missing>");
}

// The texts of shown lines.
QStringList textsOf(const QList<TwoLineText::Line> &lines)
{
    QStringList texts;
    for (const TwoLineText::Line &line : lines)
        texts << line.text;
    return texts;
}

// The pointer over `row`: its hover buttons appear.
void hover(HistoryItemRow *row)
{
    // Moving to the centre sends the move events that turn on the row's hover state.
    QTest::mouseMove(row, QPoint(row->width() / 2, row->height() / 2));
}

// Where one line of drawn text has its ink, and whether its ink at `endSide` (where the text
// ends: left for right-to-left text) is a glyph on the baseline only, as a full stop or an
// ellipsis is.
struct LineInk {
    // -1 marks a line with no ink.
    int left = -1;
    int right = -1;
    bool endsOnTheBaseline = false;
};

// `directions`: the direction each line is expected in; lines past its end take its last.
QList<LineInk> inkPerLine(TwoLineText *text, const QList<Qt::LayoutDirection> &directions)
{
    // Rendered into a transparent image, so a pixel with alpha of at least 128 counts as ink and
    // untouched pixels count as none.
    QImage image(text->size(), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    text->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    const QFontMetrics metrics = text->fontMetrics();
    const auto inked = [&](int x, int y) { return qAlpha(image.pixel(x, y)) >= 128; };
    QList<LineInk> lines;
    // Cuts the image into bands one line spacing high from the top, one band for each laid-out
    // line.
    for (int top = 0; top + metrics.lineSpacing() <= image.height(); top += metrics.lineSpacing()) {
        const int bottom = top + metrics.lineSpacing();
        const auto columnInked = [&](int x) {
            for (int y = top; y < bottom; ++y) {
                if (inked(x, y))
                    return true;
            }
            return false;
        };
        // value() gives the direction listed for this line's index, or the last one listed.
        const Qt::LayoutDirection direction = directions.value(lines.size(), directions.last());
        LineInk line;
        // The outermost inked columns of the band give its left and right.
        for (int x = 0; x < image.width(); ++x) {
            if (columnInked(x)) {
                line.left = line.left < 0 ? x : line.left;
                line.right = x;
            }
        }
        // The first band without ink ends the count, so empty space below the text adds no lines.
        if (line.left < 0)
            break;
        // The last glyph: from the end side to the first column without ink.
        const int step = direction == Qt::RightToLeft ? 1 : -1;
        int highest = bottom;
        // Walks inward from the end side while columns keep ink and stops at the first gap, the
        // one before the last glyph, keeping the highest inked row seen.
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
        // Worked numbers: with line spacing 20, ascent 16 and top 0, the baseline is 16 and the
        // threshold is 16 - 4 = 12; a full stop whose top is row 13 passes, a letter reaching row
        // 3 does not.
        line.endsOnTheBaseline = highest >= baseline - metrics.ascent() / 4;
        lines.append(line);
    }
    return lines;
}

// The colour most of `image` is, the colour in it that stands out most from that, and their
// contrast: the background and the ink of what is drawn on it.
struct Drawn {
    QColor background;
    QColor ink;
    double ratio = 0;
};

Drawn drawnIn(const QImage &image)
{
    // Counts each exact pixel value, so antialiased edges become many distinct colours with small
    // counts.
    QHash<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            ++counts[image.pixel(x, y)];
    }
    Drawn drawn;
    int most = 0;
    // The most frequent value is taken as the background; on a tie, hash iteration order decides.
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > most) {
            most = it.value();
            drawn.background = QColor::fromRgb(it.key());
        }
    }
    // Of all colours present, the one with the greatest contrast against the background is taken
    // as the ink, together with that ratio.
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        const QColor pixel = QColor::fromRgb(it.key());
        const double ratio = SettingsStyle::contrastRatio(pixel, drawn.background);
        if (ratio > drawn.ratio) {
            drawn.ratio = ratio;
            drawn.ink = pixel;
        }
    }
    return drawn;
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
    void linesRunInTheDirectionOfTheirParagraph_data();
    void linesRunInTheDirectionOfTheirParagraph();
    void hoverLeavesTheTextInPlace_data();
    void hoverLeavesTheTextInPlace();
    void newSearchShowsItsResultsFromTheTop();
    void colorsReadAsDrawn_data();
    void colorsReadAsDrawn();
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
    // A theme name that matches nothing and no search paths mean no theme icon can be found, so
    // later checks see the symbols as they appear without a theme.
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

    // ageSeconds is subtracted from now to set the timestamp: 5 * 60 seconds reads "5 minutes
    // ago", 3 * 3600 reads "3 hours ago", 0 reads "now".
    QTest::newRow("dictated") << "buy milk" << QVariant() << QVariant() << qint64(5 * 60) << "buy milk"
                              << int(Symbol::Dictated) << "5 minutes ago";
    QTest::newRow("translated, with language") << "Guten Morgen" << QVariant(QStringLiteral("Good morning"))
                                               << QVariant(QStringLiteral("English")) << qint64(3 * 3600)
                                               << "Good morning" << int(Symbol::Translated) << "3 hours ago";
    QTest::newRow("translated, no language") << "Bonjour" << QVariant(QStringLiteral("Hello")) << QVariant()
                                             << qint64(2 * 86400) << "Hello" << int(Symbol::Translated) << "2 days ago";
    // Angle brackets and an ampersand must be shown as typed, not treated as formatting.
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
    // A second item makes the count read "2 transcriptions" and puts another row after the one
    // under test.
    rig.add(QStringLiteral("older one"));
    // Though its timestamp is earlier than that of "older one", this item is added later and is
    // expected first: rows follow store order, not time.
    rig.add(original, translated.isNull() ? std::nullopt : std::optional(translated.toString()),
            language.isNull() ? std::nullopt : std::optional(language.toString()),
            QDateTime::currentDateTimeUtc().addSecs(-ageSeconds));
    auto window = rig.window();

    QCOMPARE(textOf(window.get(), "historyCount"), QStringLiteral("2 transcriptions"));
    QCOMPARE(window->rows().size(), 2);
    HistoryItemRow *row = window->rows().first();
    QCOMPARE(row->findChild<TwoLineText *>(QStringLiteral("rowText"))->text(), shown);
    QCOMPARE(int(row->iconSymbol()), symbol);
    // Blue marks a translated item and green a dictated one, both taken from the row's own
    // palette.
    QCOMPARE(row->iconColor(), symbol == int(Symbol::Translated) ? HistoryStyle::blue(row->palette()) : HistoryStyle::green(row->palette()));
    QCOMPARE(textOf(row, "rowTime"), time);
    QLabel *badge = row->findChild<QLabel *>(QStringLiteral("rowLanguage"));
    // The language badge exists only when the item has a language.
    QCOMPARE(badge != nullptr, !language.isNull());
    if (badge)
        QCOMPARE(badge->text(), language.toString());
    // The time label, too, shows plain text.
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
        // Layout items that are not widgets, such as spacers, return null and are skipped; any
        // widget that is not a row counts as a divider.
        QWidget *widget = list->layout()->itemAt(i)->widget();
        if (widget)
            kinds << (qobject_cast<HistoryItemRow *>(widget) ? QStringLiteral("row") : QStringLiteral("divider"));
    }
    QCOMPARE(kinds, (QStringList{"row", "divider", "row", "divider", "row"}));
    // Rows run newest first.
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

    // Each key sets the view model's query at once; only the list waits.
    QTest::keyClicks(field, QStringLiteral("tea"));
    QCOMPARE(window->viewModel().searchQuery(), QStringLiteral("tea"));
    QVERIFY(clearSearch->isVisible());
    // Still the whole list while the typing has not calmed down.
    QCOMPARE(window->rows().size(), 3);
    QVERIFY(rig.timer->fire());
    // Matching ignores case and includes translations; the translated item is shown by its
    // translation.
    QCOMPARE(rowTexts(*window), (QStringList{"iced TEA please", "green tea"}));
    // The count is of everything stored.
    QCOMPARE(textOf(window.get(), "historyCount"), QStringLiteral("3 transcriptions"));
}

void TestHistoryWindow::emptyHistory()
{
    Rig rig;
    auto window = rig.window();
    QCOMPARE(textOf(window.get(), "historyCount"), QStringLiteral("0 transcriptions"));
    // With nothing stored, there is nothing to clear, so the button is hidden.
    QVERIFY(child<QToolButton>(window.get(), "historyClear")->isHidden());
    // With nothing stored and no query, the empty state reads as an empty history.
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

    // Focus comes first, so the typed keys reach the field.
    child<QLineEdit>(window.get(), "historySearch")->setFocus();
    QTest::keyClicks(child<QLineEdit>(window.get(), "historySearch"), QStringLiteral("zzz"));
    QVERIFY(shownEmptyTitle(*window).isEmpty()); // the old list until the wait is over
    QVERIFY(rig.timer->fire());
    QCOMPARE(shownEmptyTitle(*window), QStringLiteral("No Results"));
    QCOMPARE(textOf(window.get(), "historyEmptySubtitle"), QStringLiteral("Try a different search term"));
    // Clear stays available, because the store still holds items even though none match.
    QVERIFY(!child<QToolButton>(window.get(), "historyClear")->isHidden());

    // The clear button empties the field at once; the empty result then reads as an empty
    // history until the full list is back.
    auto *clearSearch = child<QToolButton>(window.get(), "historyClearSearch");
    QTest::mouseClick(clearSearch, Qt::LeftButton);
    QCOMPARE(window->viewModel().searchQuery(), QString());
    QCOMPARE(child<QLineEdit>(window.get(), "historySearch")->text(), QString());
    QVERIFY(clearSearch->isHidden());
    // The query is empty but the result has not been refreshed, so the title follows the empty
    // query.
    QCOMPARE(shownEmptyTitle(*window), QStringLiteral("No History Yet"));
    QVERIFY(rig.timer->fire());
    // After the fire the full list is back and no empty title shows.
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
    // Copying a translated item clears the clipboard, then puts the translation on it.
    QCOMPARE(rig.journal, (QStringList{"clear", "setString Good morning"}));
    QVERIFY(row->showsCopiedFeedback());
    QVERIFY(copied->isVisible());
    // One hide is queued, 1500 ms after the copy.
    QCOMPARE(rig.delays.pending.size(), 1);
    QCOMPARE(rig.delays.pending.first().delay, 1500ms);

    // The copy button does the same; its own hiding does not push the first one back.
    hover(row);
    QVERIFY(row->isHovering());
    auto *copyButton = child<QToolButton>(row, "rowCopyButton");
    QVERIFY(copyButton->isVisible());
    QCOMPARE(copyButton->toolTip(), QStringLiteral("Copy to clipboard"));
    QTest::mouseClick(copyButton, Qt::LeftButton);
    // The second copy adds another clear and another set.
    QCOMPARE(rig.journal.size(), 4);
    // Each copy queues its own hide; the first one is not replaced.
    QCOMPARE(rig.delays.pending.size(), 2);

    // Running the older hide ends the feedback, even though the second copy's hide is still
    // pending.
    QVERIFY(rig.delays.runNext());
    QVERIFY(!row->showsCopiedFeedback());
    // It fades out, then is gone from the layout.
    QTRY_VERIFY(copied->isHidden());
    // The later hide finds the feedback already gone and changes nothing.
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

    // Rows are newest first, so the middle row is "two".
    HistoryItemRow *row = window->rows().at(1);
    QCOMPARE(row->item(), two);
    auto *remove = child<QToolButton>(row, "rowDeleteButton");
    QVERIFY(!remove->isVisible()); // until the pointer is over the row
    hover(row);
    QVERIFY(remove->isVisible());
    QCOMPARE(remove->toolTip(), QStringLiteral("Delete from history"));
    // Tracks the row object, which goes away only once the event loop runs; hence the QTRY below.
    QPointer<HistoryItemRow> deleted(row);
    QTest::mouseClick(remove, Qt::LeftButton);
    // The list updates at once, before the row object itself is destroyed.
    QCOMPARE(rowTexts(*window), (QStringList{"three", "one"}));
    QCOMPARE(rig.store().loadHistory().size(), 2);
    QVERIFY(rig.journal.isEmpty()); // deleting copies nothing
    QTRY_VERIFY(!deleted);
    QCOMPARE(textOf(window.get(), "historyCount"), QStringLiteral("2 transcriptions"));

    auto *clear = child<QToolButton>(window.get(), "historyClear");
    QCOMPARE(clear->text(), QStringLiteral("Clear"));
    QCOMPARE(clear->toolTip(), QStringLiteral("Clear all history"));
    QTest::mouseClick(clear, Qt::LeftButton);
    // Clear empties the store itself.
    QVERIFY(rig.store().loadHistory().isEmpty());
    QVERIFY(window->rows().isEmpty());
    QCOMPARE(shownEmptyTitle(*window), QStringLiteral("No History Yet"));
    // With nothing left, Clear is hidden again.
    QVERIFY(clear->isHidden());
}

void TestHistoryWindow::storeChangesShowAtOnce()
{
    Rig rig;
    rig.add(QStringLiteral("first"));
    auto window = rig.window();
    // Kept so its identity can be compared after the reload.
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
    // The builder counts how often the panel asks for dependencies, which is how many windows it
    // has created.
    HistoryPanel panel([&] {
        ++built;
        return rig.dependencies();
    }, rig.delays.delayedCall());
    QVERIFY(!panel.window());

    // Counts visible top-level history windows, so a second window opening anywhere would be
    // caught.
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
    // A second call returns the same window without building a new one.
    QCOMPARE(panel.showOrRaise(), first);
    QCOMPARE(openWindows(), 1);
    QCOMPARE(built, 1);

    // Hidden (the application lost the focus): shown again, search and all.
    first->viewModel().setSearchQuery(QStringLiteral("kept"));
    first->hide();
    QCOMPARE(panel.showOrRaise(), first);
    QVERIFY(first->isVisible());
    // The hidden window keeps its view model, so the typed query survives.
    QCOMPARE(first->viewModel().searchQuery(), QStringLiteral("kept"));
    QCOMPARE(built, 1);

    // Closed: gone; the next use opens a fresh one.
    QPointer<HistoryWindow> closed(first);
    first->close();
    // Closing destroys the window later, in the event loop.
    QTRY_VERIFY(!closed);
    QVERIFY(!panel.window());
    HistoryWindow *second = panel.showOrRaise();
    QVERIFY(second);
    // The new window comes with a fresh view model, whose query is empty.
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
    // Fifteen "word " units; at eight per line they fit in two lines without being cut.
    QTest::newRow("two lines' worth") << "word " + QStringLiteral("word ").repeated(14) << 2 << false;
    // 120 words cannot fit in two lines, so the second line ends with the ellipsis.
    QTest::newRow("much longer") << QStringLiteral("many words here ").repeated(40) << 2 << true;
    // One 400-letter word has no break point, yet it must still fit the width in two lines and end
    // with the ellipsis.
    QTest::newRow("one long word") << QStringLiteral("x").repeated(400) << 2 << true;
    // Each paragraph starts a line; the last line says that more follows.
    QTest::newRow("line breaks") << "first\nsecond\nthird" << 2 << true;
    // Empty text still takes one line of height.
    QTest::newRow("empty") << QString() << 1 << false;
}

void TestHistoryWindow::twoLineText()
{
    QFETCH(QString, text);
    QFETCH(int, lines);
    QFETCH(bool, ellipsis);
    TwoLineText label;
    label.setText(text);
    // The width of eight "word " units, so the expected line counts follow from word counts.
    const int width = label.fontMetrics().horizontalAdvance(QStringLiteral("word ").repeated(8));
    const QStringList shown = textsOf(label.linesAt(width));
    QCOMPARE(shown.size(), lines);
    // U+2026 is the single-character horizontal ellipsis.
    QCOMPARE(shown.last().endsWith(QChar(0x2026)), ellipsis);
    for (const QString &line : shown)
        QVERIFY2(label.fontMetrics().horizontalAdvance(line) <= width, qPrintable(line));
    // The height is the number of shown lines times the line spacing.
    QCOMPARE(label.heightForWidth(width), lines * label.fontMetrics().lineSpacing());
    if (text.startsWith(QLatin1String("first")))
        QCOMPARE(shown, (QStringList{"first", "second…"}));
}

void TestHistoryWindow::linesRunInTheDirectionOfTheirParagraph_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("lines");  // the shown lines in logical order; empty: not compared
    QTest::addColumn<QString>("directions"); // of each shown line: L or R
    QTest::addColumn<QString>("picture");    // written to QUILLORA_PICTURES when that is set

    // One paragraph.
    QTest::newRow("English") << "Call the office about invoice number 42." << QStringList() << "L" << "ltr";
    QTest::newRow("Hebrew") << "להתקשר למשרד בעניין חשבונית ומספר 42." << QStringList() << "R" << "hebrew";
    QTest::newRow("Arabic") << "الطقس جميل اليوم ودرجة الحرارة 42." << QStringList() << "R" << "arabic";
    // The first strong character is Hebrew, so the paragraph runs right to left despite its
    // English words.
    QTest::newRow("Hebrew, then English") << "הפגישה עם Anna ב-Zoom נקבעה ל-15:30." << QStringList() << "R" << "hebrew-english";
    QTest::newRow("English, then Hebrew") << "The word for peace is שלום." << QStringList() << "L" << "english-hebrew";
    // Digits are not strong characters, so the Arabic after them sets the direction.
    QTest::newRow("digits, then Arabic") << "42 مرحبا بكم." << QStringList() << "R" << "digits-arabic";
    // With no strong character the paragraph runs left to right.
    QTest::newRow("no strong character") << "15:30 - 42." << QStringList() << "L" << "neutral";
    // Long texts wrap to two lines, both in the paragraph's direction.
    QTest::newRow("long English, cut") << QStringLiteral("Remind me to water the plants on the balcony. ").repeated(6)
                                       << QStringList() << "LL" << "ltr-long";
    QTest::newRow("long Hebrew, cut") << QStringLiteral("להשקות את העציצים במרפסת לפני סוף השבוע 42. ").repeated(6)
                                      << QStringList() << "RR" << "hebrew-long";
    QTest::newRow("long Arabic, cut") << QStringLiteral("الطقس جميل اليوم ودرجة الحرارة 42. ").repeated(8) << QStringList()
                                      << "RR" << "arabic-long";
    // Several paragraphs.
    QTest::newRow("English, blank lines, Hebrew")
        << "Hello.\n\n\nשלום לכולם." << QStringList{"Hello.", "שלום לכולם."} << "LR" << "paragraphs-english-hebrew";
    // Three paragraphs but only two lines: the second paragraph is cut, so the ellipsis follows
    // its full stop.
    QTest::newRow("Hebrew, Arabic, English")
        << "שלום לכולם.\nمرحبا بكم.\nHello everyone." << QStringList{"שלום לכולם.", "مرحبا بكم.…"} << "RR"
        << "paragraphs-hebrew-arabic-english";
    // U+2029, the paragraph separator, splits paragraphs as a line break does.
    QTest::newRow("Hebrew, English") << QStringLiteral("בוקר טוב.\u2029Good morning.")
                                     << QStringList{"בוקר טוב.", "Good morning."} << "RL" << "paragraphs-hebrew-english";
    // A Windows line holding only a space counts as blank.
    QTest::newRow("English, blank Windows lines, Arabic")
        << "Good morning.\r\n \r\nصباح الخير." << QStringList{"Good morning.", "صباح الخير."} << "LR" << "";
    QTest::newRow("blank lines first") << "\n\n  \nHello there." << QStringList{"Hello there."} << "L"
                                       << "paragraphs-blank-first";
    // Blank lines before the text are skipped as well, and the Arabic still sets the direction.
    QTest::newRow("blank lines first, Arabic") << "\r\n \r\nمرحبا بكم." << QStringList{"مرحبا بكم."} << "R" << "";
    // The long Hebrew paragraph fills both lines, so the English paragraph is never reached.
    QTest::newRow("long Hebrew, then English")
        << QStringLiteral("להשקות את העציצים במרפסת לפני סוף השבוע 42. ").repeated(6) + QStringLiteral("\nWater the plants.")
        << QStringList() << "RR" << "";
    // Each paragraph keeps its own direction, even when the second one is cut.
    QTest::newRow("short English, then long Arabic")
        << "Weather:\n" + QStringLiteral("الطقس جميل اليوم ودرجة الحرارة 42. ").repeated(8) << QStringList() << "LR" << "";
}

// Each line as drawn: against the side its paragraph starts from (the direction of the
// paragraph's first strong character), its full stop (or the ellipsis that says more follows)
// at the side the paragraph ends.
void TestHistoryWindow::linesRunInTheDirectionOfTheirParagraph()
{
    QFETCH(QString, text);
    QFETCH(QStringList, lines);
    QFETCH(QString, directions);
    QFETCH(QString, picture);

    Rig rig;
    rig.add(text);
    auto window = rig.window();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    HistoryItemRow *row = window->rows().first();
    auto *label = row->findChild<TwoLineText *>(QStringLiteral("rowText"));
    QList<Qt::LayoutDirection> expected;
    for (const QChar letter : directions)
        expected << (letter == u'R' ? Qt::RightToLeft : Qt::LeftToRight);

    const QList<TwoLineText::Line> shown = label->shownLines();
    QCOMPARE(shown.size(), expected.size());
    if (!lines.isEmpty())
        QCOMPARE(textsOf(shown), lines);
    // Two lines of one paragraph: it was cut.
    if (lines.isEmpty() && shown.size() == TwoLineText::MaxLines)
        QVERIFY(shown.last().text.endsWith(QChar(0x2026)));
    for (qsizetype i = 0; i < shown.size(); ++i)
        QCOMPARE(shown.at(i).direction, expected.at(i));

    const QList<LineInk> ink = inkPerLine(label, expected);
    QCOMPARE(ink.size(), expected.size());
    for (qsizetype i = 0; i < ink.size(); ++i) {
        const QString where = QStringLiteral("line %1: ink %2..%3 of %4").arg(i).arg(ink.at(i).left).arg(ink.at(i).right).arg(label->width());
        // A right-to-left line must reach within three pixels of the right edge; a left-to-right
        // line must start within two pixels of the left.
        if (expected.at(i) == Qt::RightToLeft)
            QVERIFY2(ink.at(i).right >= label->width() - 3, qPrintable(where));
        else
            QVERIFY2(ink.at(i).left <= 2, qPrintable(where));
        // Where a line ends its paragraph or says that more follows.
        if (shown.at(i).text.endsWith(u'.') || shown.at(i).text.endsWith(QChar(0x2026)))
            QVERIFY2(ink.at(i).endsOnTheBaseline, qPrintable(where));
    }

    // Saves a picture of the row only when the variable names a folder and the row names a
    // picture.
    const QString folder = qEnvironmentVariable("QUILLORA_PICTURES");
    if (!folder.isEmpty() && !picture.isEmpty())
        QVERIFY(row->grab().save(QDir(folder).filePath(QStringLiteral("history-row-%1.png").arg(picture))));
}

void TestHistoryWindow::hoverLeavesTheTextInPlace_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("direction");

    QTest::newRow("short Hebrew") << "להתקשר למשרד בעניין חשבונית." << int(Qt::RightToLeft);
    QTest::newRow("short English") << "Call the office." << int(Qt::LeftToRight);
    QTest::newRow("long English") << QStringLiteral("Remind me to water the plants on the balcony. ").repeated(6)
                                  << int(Qt::LeftToRight);
    QTest::newRow("long Arabic") << QStringLiteral("الطقس جميل اليوم ودرجة الحرارة 42. ").repeated(8) << int(Qt::RightToLeft);
}

// The copy and delete buttons come up beside the text, which keeps its place and its lines.
void TestHistoryWindow::hoverLeavesTheTextInPlace()
{
    QFETCH(QString, text);
    QFETCH(int, direction);

    Rig rig;
    rig.add(text);
    auto window = rig.window();
    // Not under the pointer where the last window was hovered.
    QCursor::setPos(window->frameGeometry().bottomRight() + QPoint(100, 100));
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    HistoryItemRow *row = window->rows().first();
    auto *label = row->findChild<TwoLineText *>(QStringLiteral("rowText"));
    // Delivers pending layout requests, so geometry reflects the current hover state before it is
    // measured.
    const auto settle = [] { QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest); };
    // Places are taken relative to the row, so any move within it shows.
    const auto placeOf = [row](QWidget *widget) { return QRect(widget->mapTo(row, QPoint()), widget->size()); };
    QVERIFY(!row->isHovering());
    QVERIFY(!row->isHovering());
    settle();
    const QRect before = placeOf(label);
    const QList<TwoLineText::Line> linesBefore = label->shownLines();
    // Only one direction is given, so every line takes it.
    const QList<LineInk> inkBefore = inkPerLine(label, {Qt::LayoutDirection(direction)});
    QVERIFY(!inkBefore.isEmpty());

    hover(row);
    auto *copy = child<QToolButton>(row, "rowCopyButton");
    auto *remove = child<QToolButton>(row, "rowDeleteButton");
    QVERIFY(copy->isVisible() && remove->isVisible());
    settle();
    // Under the pointer, the text keeps its rectangle, its line breaks and its ink extents.
    QCOMPARE(placeOf(label), before);
    QCOMPARE(textsOf(label->shownLines()), textsOf(linesBefore));
    const QList<LineInk> inkAfter = inkPerLine(label, {Qt::LayoutDirection(direction)});
    QCOMPARE(inkAfter.size(), inkBefore.size());
    for (qsizetype i = 0; i < inkAfter.size(); ++i) {
        QCOMPARE(inkAfter.at(i).left, inkBefore.at(i).left);
        QCOMPARE(inkAfter.at(i).right, inkBefore.at(i).right);
    }
    // Beside the text, not over it.
    for (QToolButton *button : {copy, remove})
        QVERIFY(!placeOf(button).intersects(before));
}

void TestHistoryWindow::newSearchShowsItsResultsFromTheTop()
{
    Rig rig;
    for (int i = 0; i < 30; ++i)
        rig.add(QStringLiteral("%1 number %2").arg(i % 3 == 0 ? QStringLiteral("tea") : QStringLiteral("coffee")).arg(i));
    auto window = rig.window();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    auto *list = child<QScrollArea>(window.get(), "historyList");
    QScrollBar *bar = list->verticalScrollBar();
    auto *field = child<QLineEdit>(window.get(), "historySearch");
    const auto firstRowTop = [&] {
        // Delivers layout requests first, so the row's position is current.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        return window->rows().first()->mapTo(list->viewport(), QPoint()).y();
    };
    const int top = firstRowTop();
    QVERIFY(top >= 0);

    // Scrolled to the end, a search that still fills more than the list shows.
    QTRY_VERIFY(bar->maximum() > 0);
    bar->setValue(bar->maximum());
    // At the end, the first row has scrolled above the viewport.
    QVERIFY(firstRowTop() < 0);
    QTest::keyClicks(field, QStringLiteral("coffee"));
    QVERIFY(rig.timer->fire());
    // The 20 coffee rows still overflow the view, so a scroll range remains while the bar is back
    // at zero.
    QCOMPARE(window->rows().size(), 20);
    QCOMPARE(firstRowTop(), top);
    QCOMPARE(bar->value(), 0);
    QVERIFY(bar->maximum() > 0);

    // Emptying the search is a new one too.
    bar->setValue(bar->maximum());
    QTest::mouseClick(child<QToolButton>(window.get(), "historyClearSearch"), Qt::LeftButton);
    QVERIFY(rig.timer->fire());
    QCOMPARE(window->rows().size(), 30);
    QCOMPARE(firstRowTop(), top);

    // The same search again is not: a row deleted leaves the list where it was.
    bar->setValue(bar->maximum() / 2);
    const int middle = bar->value();
    QVERIFY(middle > 0);
    // Deleting through the store reloads under the same query, which leaves the scroll position
    // alone.
    rig.store().deleteItem(window->rows().last()->item().id);
    QCOMPARE(window->rows().size(), 29);
    // Called only to deliver the layout requests.
    firstRowTop();
    QCOMPARE(bar->value(), middle);
}

void TestHistoryWindow::colorsReadAsDrawn_data()
{
    QTest::addColumn<bool>("dark");
    QTest::newRow("light") << false;
    QTest::newRow("dark") << true;
}

// Every text and symbol of the window against what is drawn behind it, measured on the
// window's pixels: a row at rest, a row under the pointer just copied (with its buttons and
// "Copied"), the header, the search field and the empty state.
void TestHistoryWindow::colorsReadAsDrawn()
{
    QFETCH(bool, dark);
    const QPalette before = QApplication::palette();
    // Light uses the style's standard palette; dark uses the test helpers' dark palette.
    QApplication::setPalette(dark ? darkPalette() : QApplication::style()->standardPalette());
    // The guard restores the palette even when a check fails and returns early.
    const auto restore = qScopeGuard([&] { QApplication::setPalette(before); });

    Rig rig;
    rig.add(QStringLiteral("buy milk"));
    rig.add(QStringLiteral("Guten Morgen"), QStringLiteral("Good morning"), QStringLiteral("English"));
    auto window = rig.window();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    HistoryItemRow *hovered = window->rows().at(0);
    HistoryItemRow *resting = window->rows().at(1);
    // A click away from the buttons copies, which brings up "Copied"; the hover then brings up the
    // buttons.
    QTest::mouseClick(hovered, Qt::LeftButton, {}, QPoint(hovered->width() / 3, hovered->height() / 2));
    hover(hovered);
    QVERIFY(hovered->isHovering() && !resting->isHovering());
    auto *copied = qobject_cast<QGraphicsOpacityEffect *>(child<QWidget>(hovered, "rowCopied")->graphicsEffect());
    // Waits for the copied note to fade in fully, so it is measured at full opacity.
    QTRY_VERIFY(copied->opacity() >= 1.0);
    auto *fade = hovered->findChild<QVariantAnimation *>(QStringLiteral("rowHoverFade"));
    // Waits likewise for the hover fade to finish at full strength.
    QTRY_VERIFY(fade->state() == QAbstractAnimation::Stopped && fade->currentValue().toReal() >= 1.0);

    struct Check {
        QString name;
        QWidget *widget;
        double least;
    };
    // Minimum contrast ratios: 4.5 for text and 3.0 for symbols.
    constexpr double Text = 4.5;
    constexpr double Icon = 3.0;
    QList<Check> checks;
    // A label with a picture is a symbol, one with words is text.
    const auto addLabels = [&](const QString &name, QWidget *group) {
        for (QLabel *label : group->findChildren<QLabel *>()) {
            // A label with a pixmap is held to the symbol minimum; any other label is held to the
            // text minimum.
            const bool symbol = !label->pixmap().isNull();
            checks.append({name + (symbol ? QStringLiteral(" symbol") : QStringLiteral(" text")), label, symbol ? Icon : Text});
        }
    };
    for (const auto &[name, row] : {std::pair{QStringLiteral("hovered row"), hovered}, std::pair{QStringLiteral("resting row"), resting}}) {
        // Checks every label in the time label's parent group, not just the time.
        addLabels(name + QStringLiteral(" time"), child<QLabel>(row, "rowTime")->parentWidget());
        checks.append({name + QStringLiteral(" kind"), child<QWidget>(row, "rowIcon"), Icon});
        checks.append({name + QStringLiteral(" text"), child<QWidget>(row, "rowText"), Text});
    }
    addLabels(QStringLiteral("language"), child<QLabel>(hovered, "rowLanguage")->parentWidget());
    addLabels(QStringLiteral("copied"), child<QWidget>(hovered, "rowCopied"));
    checks.append({QStringLiteral("copy button"), child<QWidget>(hovered, "rowCopyButton"), Icon});
    checks.append({QStringLiteral("delete button"), child<QWidget>(hovered, "rowDeleteButton"), Icon});
    checks.append({QStringLiteral("history symbol"), child<QWidget>(window.get(), "historySymbol"), Icon});
    checks.append({QStringLiteral("count"), child<QWidget>(window.get(), "historyCount"), Text});
    checks.append({QStringLiteral("clear"), child<QWidget>(window.get(), "historyClear"), Text});
    checks.append({QStringLiteral("search symbol"), child<QWidget>(window.get(), "historySearchSymbol"), Icon});
    checks.append({QStringLiteral("search placeholder"), child<QWidget>(window.get(), "historySearch"), Text});
    // The placeholder alone, without the text cursor over it.
    child<QLineEdit>(window.get(), "historySearch")->clearFocus();
    const auto measure = [&] {
        const QImage shot = window->grab().toImage();
        const qreal ratio = shot.devicePixelRatio();
        QStringList faint;
        for (const Check &check : std::as_const(checks)) {
            QVERIFY2(check.widget->isVisible(), qPrintable(check.name));
            const QRect place(check.widget->mapTo(window.get(), QPoint()), check.widget->size());
            // Widget rectangles are in logical pixels, so scaling by the device pixel ratio picks
            // the same area out of the grab.
            const Drawn drawn = drawnIn(shot.copy(QRect((QPointF(place.topLeft()) * ratio).toPoint(), place.size() * ratio)));
            const QString measured = QStringLiteral("%1: %2 on %3, %4:1").arg(check.name, drawn.ink.name(), drawn.background.name()).arg(drawn.ratio, 0, 'f', 2);
            // Each item under its minimum is collected, so one failure names every faint item.
            if (drawn.ratio < check.least)
                faint << measured;
        }
        QVERIFY2(faint.isEmpty(), qPrintable(faint.join(QStringLiteral("; "))));
    };
    measure();

    // A search: its clear button, then the note that nothing was found.
    child<QLineEdit>(window.get(), "historySearch")->setFocus();
    QTest::keyClicks(child<QLineEdit>(window.get(), "historySearch"), QStringLiteral("zzz"));
    QVERIFY(rig.timer->fire());
    QCOMPARE(shownEmptyTitle(*window), QStringLiteral("No Results"));
    // The second round checks only the widgets that appear with a search.
    checks.clear();
    checks.append({QStringLiteral("clear search"), child<QWidget>(window.get(), "historyClearSearch"), Icon});
    checks.append({QStringLiteral("empty symbol"), child<QWidget>(window.get(), "historyEmptySymbol"), Icon});
    checks.append({QStringLiteral("empty title"), child<QWidget>(window.get(), "historyEmptyTitle"), Text});
    checks.append({QStringLiteral("empty subtitle"), child<QWidget>(window.get(), "historyEmptySubtitle"), Text});
    measure();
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
    // Paragraphs each in its own direction, blank lines between them and before them.
    QTest::newRow("paragraphs both ways") << QStringLiteral("שלום לכולם, מה שלומכם היום?\n\nHello everyone, how are you?\n").repeated(500);
    QTest::newRow("blank lines first") << QStringLiteral("\n \r\n").repeated(3000) + QStringLiteral("word ").repeated(3000);
    QTest::newRow("one line, then a long paragraph") << QStringLiteral("Hello.\n") + QStringLiteral("שלום עולם ").repeated(3000);
    // The paragraph's direction comes from far beyond what two lines show.
    QTest::newRow("digits, then Hebrew") << QStringLiteral("42 ").repeated(3000) + QStringLiteral("שלום");
    QTest::newRow("just short") << QStringLiteral("buy milk");
    QTest::newRow("just two lines") << QStringLiteral("word ").repeated(12);
}

void TestHistoryWindow::prefixLayoutShowsWhatTheWholeTextShows()
{
    QFETCH(QString, text);
    const QFont font = HistoryStyle::sized(14);
    const int average = QFontMetrics(font).averageCharWidth();
    // From one pixel, where little fits per line, up to about eighty average characters.
    for (const int width : {1, 3 * average, 25 * average, 80 * average}) {
        // One pass over the whole text: what the row would show without the bound.
        const QList<TwoLineText::Line> whole = TwoLineText::wrap(text, font, width, text.size());
        QVERIFY(!whole.isEmpty() && whole.size() <= TwoLineText::MaxLines);
        // Prefixes of 1 and 7 characters, and the size TwoLineText picks first, must each give the
        // same lines as the whole text, so starting from a short prefix never changes what is
        // shown.
        for (const qsizetype prefix : {qsizetype(1), qsizetype(7), TwoLineText::firstPrefix(font, width)}) {
            const QList<TwoLineText::Line> bounded = TwoLineText::wrap(text, font, width, prefix);
            QVERIFY2(bounded == whole, qPrintable(QStringLiteral("width %1, first prefix %2:\n%3\nwhole:\n%4")
                                                      .arg(width).arg(prefix)
                                                      .arg(textsOf(bounded).join(u'\n'), textsOf(whole).join(u'\n'))));
        }
        // A text over 1000 characters, at widths above three average characters, is expected not
        // to fit in two lines, so the last line must carry the ellipsis.
        if (text.size() > 1000 && width > 3 * average)
            QVERIFY2(whole.last().text.endsWith(QChar(0x2026)), qPrintable(textsOf(whole).join(u'\n')));
    }
}

void TestHistoryWindow::layoutFollowsTextAndFont()
{
    TwoLineText label;
    label.setFont(HistoryStyle::sized(14));
    const int width = label.fontMetrics().horizontalAdvance(QStringLiteral("word ").repeated(8));
    label.setText(QStringLiteral("short"));
    // One short word takes one line.
    QCOMPARE(label.heightForWidth(width), label.fontMetrics().lineSpacing());
    // The same width again, another text: laid out anew.
    label.setText(QStringLiteral("word ").repeated(40));
    // A new text at the same width gives two lines, so a layout kept by width alone would be
    // caught here.
    QCOMPARE(label.heightForWidth(width), 2 * label.fontMetrics().lineSpacing());
    const QList<TwoLineText::Line> small = label.linesAt(width);
    label.setFont(HistoryStyle::sized(28));
    // Doubling the font size changes the line breaks at the same width.
    QVERIFY(label.linesAt(width) != small);
    QCOMPARE(label.heightForWidth(width), 2 * label.fontMetrics().lineSpacing());
    // Another width, then the first again: each its own lines.
    const QList<TwoLineText::Line> wide = label.linesAt(3 * width);
    // Three times the width fits more on the first line.
    QVERIFY(wide.first().text.size() > label.linesAt(width).first().text.size());
    // Asking for the wider width again gives the same lines.
    QCOMPARE(label.linesAt(3 * width), wide);
}

void TestHistoryWindow::windowNeverShrinksBelowItsSize()
{
    Rig rig;
    for (int i = 0; i < 5; ++i)
        rig.add(QStringLiteral("entry %1").arg(i));
    auto window = rig.window();
    // The minimum equals the window's default size.
    QCOMPARE(window->minimumSize(), QSize(650, 550));
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    // A smaller size is held at the minimum.
    window->resize(265, 257);
    QCOMPARE(window->size(), QSize(650, 550));
    // Larger is the user's choice.
    window->resize(800, 700);
    QCOMPARE(window->size(), QSize(800, 700));
}

void TestHistoryWindow::symbolsAreNeverEmpty()
{
    // Walks the enum values from History through Copy, so every value between them is checked;
    // this relies on those values being consecutive.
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
                    // Every inked pixel must be nearly pure red, so the tint replaces the symbol's
                    // own colours.
                    QVERIFY(pixel.red() >= 250 && pixel.green() <= 5 && pixel.blue() <= 5);
                }
            }
        }
        // More than 20 inked pixels, so a nearly blank symbol fails, with its value named.
        QVERIFY2(inked > 20, qPrintable(QString::number(value)));
    }
}

// QTEST_MAIN creates a QApplication, which these widget tests need.
QTEST_MAIN(TestHistoryWindow)
#include "tst_historywindow.moc"
