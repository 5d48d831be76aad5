/*
 * Tests the history view model against a real history store kept in a temporary settings file. It
 * uses a fake clipboard that records each call in a journal, and a fake restartable timer that the
 * test fires by hand. Each test builds a Rig, stores items through a fresh HistoryService, then
 * creates the view model, which loads them newest first. Typing changes the search text at once,
 * but the filtered list follows only the calmed text, which is set when the timer fires. Store
 * changes reach the view model through the shared notification centre, and the rig counts how many
 * the store posts.
 */
#include "foundation/NotificationCenter.h"
#include "foundation/UserDefaults.h"
#include "services/history/HistoryService.h"
#include "viewmodels/HistoryViewModel.h"

#include "FakePasteboard.h"
#include "FakeRestartableTimer.h"
#include "MemoryLogSink.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace quillora;
using namespace quillora::test;
using namespace std::chrono_literals;

namespace {
// A history window's view model over a store of its own, a clipboard that keeps a journal
// and a debounce timer the test fires.
struct Rig {
    // Declared before defaults, so the directory exists when defaults is built from a path inside
    // it; members are initialised in declaration order.
    QTemporaryDir dir;
    std::unique_ptr<UserDefaults> defaults;
    QStringList journal;
    // Raw views into the clipboard and timer, whose ownership passes to the view model in make();
    // they are null until then and dangle once vm is reset.
    FakePasteboard *pasteboard = nullptr;
    FakeRestartableTimer *timer = nullptr;
    std::unique_ptr<HistoryViewModel> vm;
    QObject observer;
    // Counts historyDidUpdate posts seen by the observer; make() sets it back to zero so the tests
    // count only posts made after the view model exists.
    int storeNotifications = 0;

    Rig() : defaults(std::make_unique<UserDefaults>(dir.filePath(QStringLiteral("settings.json"))))
    {
        // Registers on the process-wide default centre with a lambda that captures this rig, so
        // the registration must end before the rig's memory goes.
        NotificationCenter::defaultCenter().addObserver(&observer, HistoryService::historyDidUpdate(),
                                                        [this](const Notification &) { ++storeNotifications; });
    }
    ~Rig()
    {
        // The view model is released before the observer is unregistered; left to reverse member
        // order, observer would be destroyed before vm.
        vm.reset();
        // Without this, a later test whose store posts historyDidUpdate would call a lambda that
        // points at this destroyed rig.
        NotificationCenter::defaultCenter().removeObservers(&observer);
    }

    // Each call builds a new service over the same settings, so items added through it are seen by
    // every view model built on defaults.
    HistoryService store() { return HistoryService(*defaults); }
    // Stores an item as the newest; returns it as stored.
    HistoryItem add(const QString &original, std::optional<QString> translated = std::nullopt)
    {
        // Read before translated is moved into create below.
        const bool translatedItem = translated.has_value();
        // A translated item gets a fixed source label and target language; an untranslated one
        // gets neither.
        const HistoryItem item = HistoryItem::create(original, std::move(translated), translatedItem,
                                                     translatedItem ? std::optional(QStringLiteral("Auto-detected")) : std::nullopt,
                                                     translatedItem ? std::optional(QStringLiteral("English")) : std::nullopt);
        // Adding through the store posts historyDidUpdate, so storeNotifications rises here, and a
        // view model that already exists reloads at once.
        store().addItem(item);
        return item;
    }
    void make()
    {
        // The clipboard writes into the rig's journal, which copy() compares as a list of calls
        // such as "clear", then "setString" with the text.
        auto board = std::make_unique<FakePasteboard>(&journal);
        pasteboard = board.get();
        auto calm = std::make_unique<FakeRestartableTimer>();
        timer = calm.get();
        // The view model takes ownership of both fakes and loads the store while it is built,
        // which is why tests add items before calling make().
        vm = std::make_unique<HistoryViewModel>(HistoryViewModel::Dependencies{defaults.get(), std::move(board), std::move(calm)});
        // The add() calls before make() have already raised the counter, so it is cleared to count
        // only what the view model causes.
        storeNotifications = 0;
    }
    // The calmed search text, as the window sees it once the quiet period has passed.
    void search(const QString &query)
    {
        vm->setSearchQuery(query);
        // fire() returns false when no wait is armed, so this also checks that setting the query
        // started one.
        QVERIFY(timer->fire());
    }
};

// Reduces items to their original texts in list order, so comparisons read as plain string lists,
// newest first.
QStringList originals(const QList<HistoryItem> &items)
{
    QStringList texts;
    for (const HistoryItem &item : items)
        texts.append(item.originalText);
    return texts;
}
} // namespace

class TestHistoryViewModel : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void loadsTheStoreOnCreation();
    void burstOfTypingFiltersOnceAfterTheLastKeystroke();
    void qtTimerCalmsTheSearchText();
    void filter_data();
    void filter();
    void countFollowsAllItemsNotTheFiltered();
    void storeChangesReloadAtOnce();
    void destroyedViewModelNoLongerReloads();
    void deleteReloadsTwiceToTheSameList();
    void deletingTheLastMatchEmptiesTheResultAtOnce();
    void clearAllHistory();
    void copy_data();
    void copy();
};

void TestHistoryViewModel::init()
{
    // The copy test counts lines in the shared log sink, so every test starts with it empty.
    sharedLogSink().clear();
}

void TestHistoryViewModel::loadsTheStoreOnCreation()
{
    Rig rig;
    rig.add(QStringLiteral("first"));
    rig.add(QStringLiteral("second"), QStringLiteral("zweite"));
    rig.make();
    // Store order is newest first: "second" was added last, so it leads.
    QCOMPARE(rig.vm->historyItems(), rig.store().loadHistory());
    QCOMPARE(originals(rig.vm->historyItems()), (QStringList{QStringLiteral("second"), QStringLiteral("first")}));
    QCOMPARE(rig.vm->searchQuery(), QString());
    QCOMPARE(rig.vm->debouncedSearchQuery(), QString());
    // With an empty calmed query the filter lets every item through.
    QCOMPARE(rig.vm->filteredItems(), rig.vm->historyItems());
    QCOMPARE(rig.storeNotifications, 0); // loading posts nothing
}

void TestHistoryViewModel::burstOfTypingFiltersOnceAfterTheLastKeystroke()
{
    Rig rig;
    rig.add(QStringLiteral("green tea"));
    rig.add(QStringLiteral("café au lait"));
    rig.add(QStringLiteral("black coffee"));
    rig.make();
    // The text at creation counts as the first value of the search text.
    QCOMPARE(rig.timer->starts, QList<std::chrono::milliseconds>{250ms});
    // Settling the wait armed at creation yields an empty calmed text, so every item stays listed.
    QVERIFY(rig.timer->fire());
    QCOMPARE(rig.vm->debouncedSearchQuery(), QString());

    QSignalSpy typed(rig.vm.get(), &HistoryViewModel::searchQueryChanged);
    QSignalSpy calmed(rig.vm.get(), &HistoryViewModel::debouncedSearchQueryChanged);
    for (const QString &query : {QStringLiteral("c"), QStringLiteral("ca"), QStringLiteral("caf")})
        rig.vm->setSearchQuery(query);
    // searchQueryChanged fires once per keystroke, unlike the calmed signal.
    QCOMPARE(typed.count(), 3);
    // Each keystroke started the wait over; nothing filters yet.
    QCOMPARE(rig.timer->starts, (QList<std::chrono::milliseconds>{250ms, 250ms, 250ms, 250ms}));
    QCOMPARE(calmed.count(), 0);
    // All three items are still listed, because the calmed text has not changed.
    QCOMPARE(rig.vm->filteredItems().size(), 3);

    // One fire settles the burst on its last value, "caf", which only "café au lait" contains.
    QVERIFY(rig.timer->fire());
    QCOMPARE(calmed.count(), 1);
    QCOMPARE(calmed.first().first().toString(), QStringLiteral("caf"));
    QCOMPARE(originals(rig.vm->filteredItems()), QStringList{QStringLiteral("café au lait")});
    QVERIFY(!rig.timer->fire()); // one wait, one result

    // Clearing the search keeps the old result until the quiet period has passed.
    rig.vm->setSearchQuery(QString());
    // The old one-item result stays until the wait passes.
    QCOMPARE(rig.vm->filteredItems().size(), 1);
    QVERIFY(rig.timer->fire());
    // The calmed empty text lists all three items again.
    QCOMPARE(rig.vm->filteredItems().size(), 3);
}

void TestHistoryViewModel::qtTimerCalmsTheSearchText()
{
    Rig rig;
    rig.add(QStringLiteral("alpha"));
    rig.add(QStringLiteral("beta"));
    auto board = std::make_unique<FakePasteboard>(&rig.journal);
    // No timer given: the view model's own Qt timer.
    HistoryViewModel vm(HistoryViewModel::Dependencies{rig.defaults.get(), std::move(board), nullptr});
    QSignalSpy calmed(&vm, &HistoryViewModel::debouncedSearchQueryChanged);
    vm.setSearchQuery(QStringLiteral("b"));
    vm.setSearchQuery(QStringLiteral("be"));
    // The wait armed at creation was started over: the first value to arrive is the last typed.
    QVERIFY(calmed.wait(10000));
    // first() is the earliest emission; it being "be" shows that "b" was never calmed on its own.
    QCOMPARE(calmed.first().first().toString(), QStringLiteral("be"));
    // Of "alpha" and "beta", only "beta" contains "be".
    QCOMPARE(originals(vm.filteredItems()), QStringList{QStringLiteral("beta")});
}

void TestHistoryViewModel::filter_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QStringList>("found"); // originals, newest first

    const QString greetings = QStringLiteral("Grüße aus dem Café");
    const QString milk = QStringLiteral("buy milk tomorrow");
    const QString bonjour = QStringLiteral("Bonjour tout le monde");
    const QString decomposed = QStringLiteral("cafe\u0301 noir");
    const QString naive = QStringLiteral("naïve");
    const QString spinal = QStringLiteral("Spin\u0308al Tap");
    // The originals newest first, which is the reverse of the order filter() adds them in.
    const QStringList all{spinal, naive, decomposed, bonjour, milk, greetings};

    QTest::newRow("empty query lists all") << QString() << all;
    QTest::newRow("upper-case query, lower-case text") << QStringLiteral("MILK") << QStringList{milk};
    QTest::newRow("only in the original of a translated item") << QStringLiteral("bonjour") << QStringList{bonjour};
    QTest::newRow("only in the translation") << QStringLiteral("greetings") << QStringList{greetings};
    QTest::newRow("accent kept: cafe does not find café") << QStringLiteral("cafe") << QStringList{};
    // The greetings item matches through "Café" in its original and "café" in its translation, and
    // is listed once.
    QTest::newRow("composed query finds composed and decomposed text") << QStringLiteral("café")
                                                                       << QStringList{decomposed, greetings};
    // An upper-case decomposed query must match both the composed and the decomposed forms.
    QTest::newRow("decomposed query finds composed text") << QStringLiteral("CAFE\u0301") << QStringList{decomposed, greetings};
    QTest::newRow("prefix before an accented letter") << QStringLiteral("caf") << QStringList{decomposed, greetings};
    QTest::newRow("base letter of a mark with no composed form") << QStringLiteral("spinal") << QStringList{};
    QTest::newRow("letter with that mark") << QStringLiteral("SPIN\u0308AL") << QStringList{spinal};
    // Every text that contains a space matches; "naïve" has none.
    QTest::newRow("one space") << QStringLiteral(" ") << QStringList{spinal, decomposed, bonjour, milk, greetings};
    QTest::newRow("no match") << QStringLiteral("xyz") << QStringList{};
}

void TestHistoryViewModel::filter()
{
    QFETCH(QString, query);
    QFETCH(QStringList, found);
    Rig rig;
    // Added oldest first; the view model lists them in the reverse order of these calls.
    rig.add(QStringLiteral("Grüße aus dem Café"), QStringLiteral("Greetings from the café"));
    rig.add(QStringLiteral("buy milk tomorrow"));
    rig.add(QStringLiteral("Bonjour tout le monde"), QStringLiteral("Hello everyone"));
    rig.add(QStringLiteral("cafe\u0301 noir"));
    rig.add(QStringLiteral("naïve"));
    rig.add(QStringLiteral("Spin\u0308al Tap"));
    rig.make();
    // search() also fires the timer, so the filtered list reflects the query at once.
    rig.search(query);
    QCOMPARE(originals(rig.vm->filteredItems()), found);
}

void TestHistoryViewModel::countFollowsAllItemsNotTheFiltered()
{
    Rig rig;
    for (int i = 0; i < 10; ++i)
        rig.add(i % 5 == 0 ? QStringLiteral("note %1 about tea").arg(i) : QStringLiteral("note %1").arg(i));
    rig.make();
    rig.search(QStringLiteral("tea"));
    QCOMPARE(rig.vm->filteredItems().size(), 2);
    // historyItems stays the whole store, whatever the filter.
    QCOMPARE(rig.vm->historyItems().size(), 10);
}

void TestHistoryViewModel::storeChangesReloadAtOnce()
{
    Rig rig;
    rig.add(QStringLiteral("green tea"));
    rig.make();
    rig.search(QStringLiteral("tea"));
    QSignalSpy reloaded(rig.vm.get(), &HistoryViewModel::historyItemsChanged);

    // A dictation finishing elsewhere: on top at once, and listed only when it matches.
    const HistoryItem coffee = rig.add(QStringLiteral("black coffee"));
    // The add posted once, and the view model reloaded once in response, with no timer fire.
    QCOMPARE(reloaded.count(), 1);
    QCOMPARE(rig.vm->historyItems().first(), coffee);
    // The reload reapplies the already calmed "tea", so the new item is in historyItems but not in
    // the filtered list, and no new wait is needed.
    QCOMPARE(originals(rig.vm->filteredItems()), QStringList{QStringLiteral("green tea")});
    rig.add(QStringLiteral("iced tea"));
    QCOMPARE(originals(rig.vm->filteredItems()), (QStringList{QStringLiteral("iced tea"), QStringLiteral("green tea")}));

    // Every window holds its own view model; all follow the store.
    auto otherBoard = std::make_unique<FakePasteboard>(nullptr);
    // A second view model over the same defaults, with its own fakes, shows that each instance
    // follows the store on its own.
    HistoryViewModel other(HistoryViewModel::Dependencies{rig.defaults.get(), std::move(otherBoard),
                                                          std::make_unique<FakeRestartableTimer>()});
    rig.store().clearHistory(); // the privacy pane's clear
    QVERIFY(rig.vm->historyItems().isEmpty());
    QVERIFY(other.historyItems().isEmpty());
    // The filtered list empties at once as well.
    QVERIFY(rig.vm->filteredItems().isEmpty());
}

void TestHistoryViewModel::destroyedViewModelNoLongerReloads()
{
    Rig rig;
    rig.make();
    auto board = std::make_unique<FakePasteboard>(nullptr);
    // Allocated on the heap so it can be deleted partway through, while the spy counts its
    // reloads.
    auto *closing = new HistoryViewModel(
        HistoryViewModel::Dependencies{rig.defaults.get(), std::move(board), std::make_unique<FakeRestartableTimer>()});
    QSignalSpy closedReloads(closing, &HistoryViewModel::historyItemsChanged);
    rig.add(QStringLiteral("while open"));
    // One add, one reload.
    QCOMPARE(closedReloads.count(), 1);
    // Deleting it must end its notification registration; the next add would otherwise reach a
    // destroyed object.
    delete closing;
    // The window that stays open still reloads; the closed one is not reached.
    rig.add(QStringLiteral("after closing"));
    QCOMPARE(originals(rig.vm->historyItems()), (QStringList{QStringLiteral("after closing"), QStringLiteral("while open")}));
}

void TestHistoryViewModel::deleteReloadsTwiceToTheSameList()
{
    Rig rig;
    rig.add(QStringLiteral("one"));
    const HistoryItem two = rig.add(QStringLiteral("two"));
    rig.add(QStringLiteral("three"));
    rig.make();
    QList<QStringList> loads;
    // Records the item list at each historyItemsChanged, so both the number of reloads and their
    // contents can be compared.
    connect(rig.vm.get(), &HistoryViewModel::historyItemsChanged, this,
            [&] { loads.append(originals(rig.vm->historyItems())); });
    rig.vm->deleteItem(two);
    const QStringList left{QStringLiteral("three"), QStringLiteral("one")};
    // Once through the store's notification, once directly: the same list both times.
    QCOMPARE(loads, (QList<QStringList>{left, left}));
    // Two reloads but a single store post: the second reload is the view model's own.
    QCOMPARE(rig.storeNotifications, 1);
    // The deletion is saved in the store, not only held in memory.
    QCOMPARE(originals(rig.store().loadHistory()), left);
}

void TestHistoryViewModel::deletingTheLastMatchEmptiesTheResultAtOnce()
{
    Rig rig;
    rig.add(QStringLiteral("keep this"));
    rig.add(QStringLiteral("only match"));
    rig.make();
    rig.search(QStringLiteral("match"));
    QCOMPARE(rig.vm->filteredItems().size(), 1);
    // Deletes the item as the filtered list shows it, so that copy must identify the stored item.
    rig.vm->deleteItem(rig.vm->filteredItems().first());
    // The result empties without a timer fire, because reloading reapplies the calmed query.
    QVERIFY(rig.vm->filteredItems().isEmpty());
    QCOMPARE(originals(rig.vm->historyItems()), QStringList{QStringLiteral("keep this")});
    QVERIFY(!rig.timer->active); // no wait was needed
}

void TestHistoryViewModel::clearAllHistory()
{
    Rig rig;
    rig.add(QStringLiteral("one"));
    rig.add(QStringLiteral("two"));
    rig.make();
    QSignalSpy reloaded(rig.vm.get(), &HistoryViewModel::historyItemsChanged);
    rig.vm->clearAllHistory();
    QVERIFY(rig.vm->historyItems().isEmpty());
    QVERIFY(rig.vm->filteredItems().isEmpty());
    // At least one reload: the notification path and a direct reload may both run, as deleteItem
    // does.
    QVERIFY(reloaded.count() >= 1);
    // clearAllHistory makes the store post exactly once.
    QCOMPARE(rig.storeNotifications, 1);
    // The stored list is removed, not emptied.
    QVERIFY(!rig.defaults->contains(QStringLiteral("QuilloraTranscriptionHistory")));
}

void TestHistoryViewModel::copy_data()
{
    QTest::addColumn<QString>("original");
    QTest::addColumn<QVariant>("translated"); // null: none
    QTest::addColumn<QString>("copied");

    QTest::newRow("translated item: the translation") << "Guten Morgen" << QVariant(QStringLiteral("Good morning"))
                                                      << "Good morning";
    QTest::newRow("untranslated item: the original") << "buy milk" << QVariant() << "buy milk";
    // Forty copies of two quoted lines, to show that the clipboard and the log line get the text
    // whole.
    const QString longText = QStringLiteral("line one 'quoted'\nline two ").repeated(40);
    QTest::newRow("long text with quotes and line breaks, whole") << longText << QVariant() << longText;
}

void TestHistoryViewModel::copy()
{
    QFETCH(QString, original);
    QFETCH(QVariant, translated);
    QFETCH(QString, copied);
    Rig rig;
    // A null QVariant selects an untranslated item; otherwise its string becomes the translation.
    const HistoryItem item = rig.add(original, translated.isNull() ? std::nullopt : std::optional(translated.toString()));
    rig.make();
    // Adding items and building the view model may log, so clearing here leaves only the copy's
    // own line.
    sharedLogSink().clear();
    rig.vm->copyToClipboard(item);

    // The clipboard is cleared before the text is set, in that order.
    QCOMPARE(rig.journal, (QStringList{QStringLiteral("clear"), QStringLiteral("setString ") + copied}));
    // The translation when there is one, otherwise the original, as the copied column gives.
    QCOMPARE(rig.pasteboard->string(), std::optional(copied));
    const QList<MemoryLogSink::Line> lines = sharedLogSink().lines();
    QCOMPARE(lines.size(), 1);
    QCOMPARE(lines.first().message, QStringLiteral("📋 Copied to clipboard: '") + copied + QStringLiteral("'"));
    QCOMPARE(levelName(lines.first().level), QStringLiteral("debug"));
    QCOMPARE(lines.first().category, QStringLiteral("General"));
    // Copying leaves the store untouched, so nothing is posted.
    QCOMPARE(rig.storeNotifications, 0);
}

// No widgets are made here, so a GUI-less test main is enough.
QTEST_GUILESS_MAIN(TestHistoryViewModel)
#include "tst_historyviewmodel.moc"
