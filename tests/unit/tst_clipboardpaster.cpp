/*
 * Tests PasteboardClipboardPaster both directly and through KeyboardService. The paster pastes
 * text by putting it on a pasteboard, pressing a paste chord, waiting for the target to fetch it
 * and then restoring the user's previous clipboard. A Rig wires fake pasteboards and a fake key
 * synthesizer to one shared journal, and injects a sleep function so every pause lands there too.
 * The tests compare the journal's sequence of steps, the boards' final items and the lines caught
 * by the shared log sink. With instant pauses a run is quick and fixed; with real pauses a test
 * can cancel the paste, or destroy the paster or the service while the paste waits in an endless
 * pause.
 */
#include "FakeKeySynthesizer.h"
#include "FakePasteboard.h"
#include "MemoryLogSink.h"
#include "TaskOutcome.h"

#include "services/keyboard/KeyboardService.h"
#include "services/keyboard/PasteboardClipboardPaster.h"

#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

using namespace quillora;
using namespace quillora::test;
using namespace std::chrono_literals;
using TypedData = Pasteboard::TypedData;
using Contents = QList<QList<TypedData>>;

namespace {

// Pauses pass at once but are written to the journal, so the order of pauses and steps shows.
QCoro::Task<bool> journalledSleep(QStringList *journal, std::chrono::milliseconds duration, CancellationToken token)
{
    // The entry is journalled before returning, so it marks where the pause starts; the result
    // tells the paster whether the pause ran out, and it is false whenever the token is already
    // cancelled.
    journal->append(QStringLiteral("sleep %1").arg(duration.count()));
    co_return !token.isCancelled();
}

// Real pauses, written to the journal as they end: "cut" when cancelled, "full" when they ran
// out. An endless one is also written when it starts, and ends only when cut.
QCoro::Task<bool> cancellableSleep(QStringList *journal, std::chrono::milliseconds duration, CancellationToken token,
                                   bool endless)
{
    // The "in sleep" entry lets a test poll until the paste has reached this pause before it
    // destroys something.
    if (endless)
        journal->append(QStringLiteral("in sleep %1").arg(duration.count()));
    // An endless pause sleeps an hour instead of its own length, so in practice it ends only by
    // cancellation; sleepFor's result says whether it ran out.
    const bool full = co_await sleepFor(endless ? std::chrono::milliseconds(std::chrono::hours(1)) : duration, token);
    journal->append(QStringLiteral("sleep %1 %2").arg(duration.count()).arg(full ? "full" : "cut"));
    co_return full;
}

// How a rig's pauses pass.
enum class Pauses {
    Instant, // at once, journalled when they start
    Real,    // their real length, cut by cancellation, journalled when they end
};

// A paster over the fakes, all writing to one journal.
struct Rig {
    // Declared before paster, so it is destroyed after it; the fakes inside the paster hold its
    // address.
    QStringList journal;
    // Non-owning views of the fakes, which are moved into the paster; they are valid only while
    // paster lives.
    FakePasteboard *board = nullptr;
    FakePasteboard *primary = nullptr;
    FakeKeySynthesizer *keys = nullptr;
    std::unique_ptr<PasteboardClipboardPaster> paster;

    // A pause of length `endless` lasts until it is cut, so the paste stays in it.
    explicit Rig(Pauses pauses = Pauses::Instant, std::chrono::milliseconds endless = {})
    {
        auto ownedBoard = std::make_unique<FakePasteboard>(&journal);
        auto ownedKeys = std::make_unique<FakeKeySynthesizer>(&journal);
        // The primary selection's fake prefixes its journal entries with "primary " so they can be
        // told apart from the clipboard's.
        auto ownedPrimary = std::make_unique<FakePasteboard>(&journal, QStringLiteral("primary "));
        // The raw pointers are taken before the unique_ptrs are moved into the paster, after which
        // those would be null.
        board = ownedBoard.get();
        primary = ownedPrimary.get();
        keys = ownedKeys.get();
        PasteboardClipboardPaster::Sleep sleep;
        if (pauses == Pauses::Instant)
            sleep = [this](std::chrono::milliseconds duration, CancellationToken token) {
                return journalledSleep(&journal, duration, std::move(token));
            };
        else
            sleep = [this, endless](std::chrono::milliseconds duration, CancellationToken token) {
                // Only a pause whose length equals `endless` becomes endless; with the default of
                // zero, that happens only if the paster asks for a zero-length pause.
                return cancellableSleep(&journal, duration, std::move(token), duration == endless);
            };
        paster = std::make_unique<PasteboardClipboardPaster>(std::move(ownedBoard), std::move(ownedKeys), sleep,
                                                             std::move(ownedPrimary));
    }

    void paste(const QString &text, CancellationToken token = {})
    {
        // The lambda takes its arguments by value, so the coroutine frame holds its own copies;
        // waitFor runs an event loop until the paste ends.
        QCoro::waitFor([](PasteboardClipboardPaster *p, QString t, CancellationToken c) -> QCoro::Task<> {
            co_await p->pasteViaClipboard(std::move(t), std::move(c));
        }(paster.get(), text, std::move(token)));
    }

    // The journal from the first entry equal to `entry` on.
    QStringList journalFrom(const QString &entry) const { return journal.mid(journal.lastIndexOf(entry)); }
};

// Logged lines as "level category message".
QStringList loggedLines()
{
    QStringList out;
    // Reads the process-wide sink, which init clears before each row, so only the current row's
    // lines appear.
    for (const MemoryLogSink::Line &line : sharedLogSink().lines())
        out << levelName(line.level) + u' ' + line.category + u' ' + line.message;
    return out;
}

const TypedData PlainHello{QStringLiteral("text/plain"), QByteArrayLiteral("hello")};
const TypedData HtmlHello{QStringLiteral("text/html"), QByteArrayLiteral("<b>hello</b>")};
const TypedData RtfHello{QStringLiteral("text/rtf"), QByteArrayLiteral("{\\rtf1 hello}")};
// Binary data that starts with a zero byte, so it is built with an explicit length of 4; the
// literal alone would stop at the first byte.
const TypedData Custom{QStringLiteral("application/x-custom"), QByteArray("\x00\x01\xfe\xff", 4)};
// A second item, used to show that only the first item is restored.
const TypedData PlainSecond{QStringLiteral("text/plain"), QByteArrayLiteral("second item")};

// The paster logs under General, while KeyboardService logs under Keyboard.
const QString UsingLine = QStringLiteral("debug General 📋 Using smart clipboard method");
const QString PastedLine = QStringLiteral("debug General ✅ Text pasted via clipboard (user's clipboard restored)");

} // namespace

class TestClipboardPaster : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { sharedLogSink(); }
    // Clearing before each row keeps earlier rows' lines out of loggedLines.
    void init() { sharedLogSink().clear(); }

    void insertTextLogsAroundThePaste_data();
    void insertTextLogsAroundThePaste();
    void pasteRunsItsStepsInOrder();
    void restoreBringsBackTheFirstItem_data();
    void restoreBringsBackTheFirstItem();
    void restoreRetries_data();
    void restoreRetries();
    void noChordWhenItCannotPaste_data();
    void noChordWhenItCannotPaste();
    void pastesWhereTheFocusedApplicationReads_data();
    void pastesWhereTheFocusedApplicationReads();
    void unfetchedPasteIsWarnedNotReportedDone();
    void destroyedMidPaste_data();
    void destroyedMidPaste();
    void restoreWaitsForTheTargetsFetch_data();
    void restoreWaitsForTheTargetsFetch();
    void cancellationCutsPausesButRunsEveryStep();
};

void TestClipboardPaster::insertTextLogsAroundThePaste_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("logged");

    // 49 ASCII letters plus one non-ASCII letter make exactly 50 characters, the longest text that
    // is logged whole.
    const QString fifty = QString(49, u'a') + u'ü';
    QTest::newRow("50 characters, whole") << fifty << fifty;
    // At 51 characters the log keeps the first 50 and appends "...".
    QTest::newRow("51 characters, cut") << fifty + u'z' << fifty + QStringLiteral("...");
    // Characters as the user sees them: an emoji with its skin tone is one.
    const QString emojiLast = QString(49, u'a') + QStringLiteral("👍🏽");
    QTest::newRow("50 characters, the last one an emoji") << emojiLast << emojiLast;
    // Empty text is still logged and still put on the board as an empty setString.
    QTest::newRow("empty") << QString() << QString();
}

void TestClipboardPaster::insertTextLogsAroundThePaste()
{
    QFETCH(QString, text);
    QFETCH(QString, logged);
    Rig rig;
    KeyboardService service(nullptr, rig.paster.get());

    QCoro::waitFor(service.insertText(text));

    // KeyboardService's two lines frame the paster's two.
    QCOMPARE(loggedLines(), (QStringList{
                                QStringLiteral("debug Keyboard ✍️ Inserting text: '%1'").arg(logged),
                                UsingLine,
                                PastedLine,
                                QStringLiteral("info Keyboard ✅ Text inserted"),
                            }));
    // The log is cut, the pasted text never is.
    QVERIFY(rig.journal.contains(QStringLiteral("setString ") + text));
}

void TestClipboardPaster::pasteRunsItsStepsInOrder()
{
    Rig rig;
    // A single plain-text item, so the restore has exactly one representation to write back.
    rig.board->items = {{PlainHello}};

    rig.paste(QStringLiteral("dictated"));

    // The paste clears the board, puts the text, pauses 50 ms, makes the event source, starts
    // watching for the fetch, presses and releases the key 10 ms apart, and waits 100 ms before
    // restoring.
    QCOMPARE(rig.journal, (QStringList{
                              QStringLiteral("clear"),
                              QStringLiteral("setString dictated"),
                              QStringLiteral("sleep 50"),
                              QStringLiteral("source"),
                              QStringLiteral("watch"),
                              QStringLiteral("key down"),
                              QStringLiteral("sleep 10"),
                              QStringLiteral("key up"),
                              QStringLiteral("sleep 100"),
                              // A plain-text-only clipboard comes back as an item, not as a string.
                              QStringLiteral("clear"),
                              QStringLiteral("setData text/plain"),
                              QStringLiteral("write 1"),
                          }));
    QCOMPARE(rig.board->items, Contents{{PlainHello}});
}

void TestClipboardPaster::restoreBringsBackTheFirstItem_data()
{
    QTest::addColumn<Contents>("before");
    QTest::addColumn<QStringList>("rejected");
    QTest::addColumn<Contents>("after");
    QTest::addColumn<QStringList>("restoreSteps");

    // An empty clipboard is cleared after the paste, but nothing is written back.
    QTest::newRow("empty stays empty") << Contents{} << QStringList{} << Contents{} << QStringList{};
    QTest::newRow("plain text as an item")
        << Contents{{PlainHello}} << QStringList{} << Contents{{PlainHello}}
        << QStringList{QStringLiteral("setData text/plain"), QStringLiteral("write 1")};
    QTest::newRow("every representation on one item, in order")
        << Contents{{RtfHello, HtmlHello, Custom, PlainHello}} << QStringList{}
        << Contents{{RtfHello, HtmlHello, Custom, PlainHello}}
        << QStringList{QStringLiteral("setData text/rtf"), QStringLiteral("setData text/html"),
                       QStringLiteral("setData application/x-custom"), QStringLiteral("setData text/plain"),
                       QStringLiteral("write 1")};
    QTest::newRow("only the first of several items")
        << Contents{{HtmlHello, PlainHello}, {PlainSecond}} << QStringList{} << Contents{{HtmlHello, PlainHello}}
        << QStringList{QStringLiteral("setData text/html"), QStringLiteral("setData text/plain"),
                       QStringLiteral("write 1")};
    // A refused setData is still attempted, the type drops out of the result, and the other types
    // and writeObjects still go through.
    QTest::newRow("a refused type does not stop the others")
        << Contents{{Custom, HtmlHello, PlainHello}} << QStringList{QStringLiteral("application/x-custom")}
        << Contents{{HtmlHello, PlainHello}}
        << QStringList{QStringLiteral("setData application/x-custom"), QStringLiteral("setData text/html"),
                       QStringLiteral("setData text/plain"), QStringLiteral("write 1")};
    // When every setData fails, the plain text is written back with setString and writeObjects is
    // never called.
    QTest::newRow("every type refused: the plain text as a string")
        << Contents{{HtmlHello, PlainHello}} << QStringList{QStringLiteral("text/html"), QStringLiteral("text/plain")}
        << Contents{{PlainHello}}
        << QStringList{QStringLiteral("setData text/html"), QStringLiteral("setData text/plain"),
                       QStringLiteral("setString hello")};
    // With no plain text to fall back on, nothing is written and the board stays cleared.
    QTest::newRow("every type refused, no plain text: left empty")
        << Contents{{Custom}} << QStringList{QStringLiteral("application/x-custom")} << Contents{}
        << QStringList{QStringLiteral("setData application/x-custom")};
}

void TestClipboardPaster::restoreBringsBackTheFirstItem()
{
    QFETCH(Contents, before);
    QFETCH(QStringList, rejected);
    QFETCH(Contents, after);
    QFETCH(QStringList, restoreSteps);
    Rig rig;
    rig.board->items = before;
    rig.board->rejectedTypes = QSet<QString>(rejected.begin(), rejected.end());

    rig.paste(QStringLiteral("dictated"));

    QCOMPARE(rig.board->items, after);
    // Starting at the 100 ms pause after the key release, the slice holds exactly the restore.
    QCOMPARE(rig.journalFrom(QStringLiteral("sleep 100")),
             (QStringList{QStringLiteral("sleep 100"), QStringLiteral("clear")} + restoreSteps));
    // Attempt 1 succeeded: no restore line.
    QCOMPARE(loggedLines(), (QStringList{UsingLine, PastedLine}));
}

void TestClipboardPaster::restoreRetries_data()
{
    QTest::addColumn<Contents>("before");
    QTest::addColumn<QStringList>("rejected");
    QTest::addColumn<QList<bool>>("writeResults");
    QTest::addColumn<QList<bool>>("setStringResults"); // after the put's own
    QTest::addColumn<Contents>("after");
    QTest::addColumn<QStringList>("restoreLines");

    const QString retry1 = QStringLiteral("debug General 📋 Clipboard restore attempt 1 failed, retrying in 1s...");
    const QString retry2 = QStringLiteral("debug General 📋 Clipboard restore attempt 2 failed, retrying in 1s...");
    const QString restored2 = QStringLiteral("debug General 📋 Clipboard restored on attempt 2");
    const QString restored3 = QStringLiteral("debug General 📋 Clipboard restored on attempt 3");
    const QString writeFalse = QStringLiteral("debug General 📋 writeObjects returned false");
    const QString setStringFalse = QStringLiteral("debug General 📋 setString returned false");

    // Queued write results are consumed one per attempt; a false one fails that attempt and leads
    // to a retry.
    QTest::newRow("write fails once")
        << Contents{{HtmlHello, PlainHello}} << QStringList{} << QList<bool>{false, true} << QList<bool>{}
        << Contents{{HtmlHello, PlainHello}} << QStringList{writeFalse, retry1, restored2};
    QTest::newRow("write fails twice")
        << Contents{{PlainHello}} << QStringList{} << QList<bool>{false, false, true} << QList<bool>{}
        << Contents{{PlainHello}} << QStringList{writeFalse, retry1, writeFalse, retry2, restored3};
    // Three attempts at most: after the third failure the paster warns at the default level and
    // leaves the board cleared.
    QTest::newRow("write always fails: given up, left cleared")
        << Contents{{PlainHello}} << QStringList{} << QList<bool>{false, false, false} << QList<bool>{} << Contents{}
        << QStringList{writeFalse, retry1, writeFalse, retry2, writeFalse,
                       QStringLiteral("default General ⚠️ Could not restore clipboard after 3 attempts")};
    // With both types refused, it is the setString fallback that fails and is retried.
    QTest::newRow("string fallback fails once")
        << Contents{{Custom, PlainHello}} << QStringList{Custom.type, PlainHello.type} << QList<bool>{}
        << QList<bool>{false, true} << Contents{{PlainHello}} << QStringList{setStringFalse, retry1, restored2};
}

void TestClipboardPaster::restoreRetries()
{
    QFETCH(Contents, before);
    QFETCH(QStringList, rejected);
    QFETCH(QList<bool>, writeResults);
    QFETCH(QList<bool>, setStringResults);
    QFETCH(Contents, after);
    QFETCH(QStringList, restoreLines);
    Rig rig;
    rig.board->items = before;
    rig.board->rejectedTypes = QSet<QString>(rejected.begin(), rejected.end());
    rig.board->writeResults.append(writeResults);
    rig.board->setStringResults.enqueue(true); // the dictated text goes on
    // Queued after the first result, so they answer only the restore's setString calls.
    rig.board->setStringResults.append(setStringResults);

    rig.paste(QStringLiteral("dictated"));

    QCOMPARE(rig.board->items, after);
    QCOMPARE(loggedLines(), QStringList{UsingLine} + restoreLines + QStringList{PastedLine});
    // One second between attempts, each attempt starting from a cleared pasteboard.
    const QStringList restore = rig.journalFrom(QStringLiteral("sleep 100"));
    // Each "retrying in 1s" line stands for one 1000 ms pause and one more cleared attempt; for
    // example, "write fails twice" gives two retries, two sleeps of 1000 and three clears.
    const qsizetype retries = restoreLines.filter(QStringLiteral("retrying in 1s")).size();
    QCOMPARE(restore.count(QStringLiteral("sleep 1000")), retries);
    QCOMPARE(restore.count(QStringLiteral("clear")), retries + 1);
}

void TestClipboardPaster::noChordWhenItCannotPaste_data()
{
    QTest::addColumn<bool>("sourceMade");
    QTest::addColumn<bool>("textTaken");
    QTest::addColumn<QStringList>("beforeRestore");
    QTest::addColumn<QString>("errorLine");

    // Without an event source, the paste stops right after "source", with no watch and no keys.
    QTest::newRow("no event source")
        << false << true
        << QStringList{QStringLiteral("setString dictated"), QStringLiteral("sleep 50"), QStringLiteral("source")}
        << QStringLiteral("error General ❌ Failed to create CGEventSource");
    // The chord would paste the old content in place of the text.
    QTest::newRow("the text did not become the clipboard")
        << true << false << QStringList{QStringLiteral("setString dictated")}
        << QStringLiteral("error General ❌ Failed to put the text on the clipboard");
}

// The clipboard comes back at once, and neither the caller nor the log is told the text
// went in.
void TestClipboardPaster::noChordWhenItCannotPaste()
{
    QFETCH(bool, sourceMade);
    QFETCH(bool, textTaken);
    QFETCH(QStringList, beforeRestore);
    QFETCH(QString, errorLine);
    Rig rig;
    // Makes the fake key synthesizer fail to create its event source.
    rig.keys->canCreateSource = sourceMade;
    // The first queued result answers the setString of the dictated text.
    rig.board->setStringResults.enqueue(textTaken);
    rig.board->items = {{HtmlHello, PlainHello}};
    KeyboardService service(nullptr, rig.paster.get());

    // The caller gets false, and no "Text inserted" line follows.
    QVERIFY(!QCoro::waitFor(service.insertText(QStringLiteral("dictated"))));

    const QStringList restore{QStringLiteral("clear"), QStringLiteral("setData text/html"),
                              QStringLiteral("setData text/plain"), QStringLiteral("write 1")};
    // The first clear comes before the text is put; after the failure the journal goes straight to
    // the restore.
    QCOMPARE(rig.journal, QStringList{QStringLiteral("clear")} + beforeRestore + restore);
    QCOMPARE(rig.board->items, (Contents{{HtmlHello, PlainHello}}));
    QCOMPARE(loggedLines(), (QStringList{
                                QStringLiteral("debug Keyboard ✍️ Inserting text: 'dictated'"),
                                UsingLine,
                                errorLine,
                            }));
}

void TestClipboardPaster::restoreWaitsForTheTargetsFetch_data()
{
    // The number of fetch checks that report no fetch before one does; -1 means none ever does.
    QTest::addColumn<int>("checksUntilFetched");
    QTest::addColumn<int>("polls");

    QTest::newRow("fetched during the pause") << 0 << 0;
    // Each failed check costs one 5 ms poll, so three failures give three polls.
    QTest::newRow("fetched after three polls") << 3 << 3;
    // 900 ms in 5 ms steps, then the clipboard comes back all the same.
    QTest::newRow("never fetched") << -1 << 180;
}

void TestClipboardPaster::restoreWaitsForTheTargetsFetch()
{
    QFETCH(int, checksUntilFetched);
    QFETCH(int, polls);
    Rig rig;
    rig.board->items = {{PlainHello}};
    rig.board->checksUntilFetched = checksUntilFetched;

    rig.paste(QStringLiteral("dictated"));

    QStringList expected{QStringLiteral("sleep 100")};
    // One 5 ms poll per failed fetch check after the 100 ms pause.
    for (int i = 0; i < polls; ++i)
        expected << QStringLiteral("sleep 5");
    expected << QStringLiteral("clear") << QStringLiteral("setData text/plain") << QStringLiteral("write 1");
    QCOMPARE(rig.journalFrom(QStringLiteral("sleep 100")), expected);
    // Even when the fetch never comes, the clipboard is restored.
    QCOMPARE(rig.board->items, Contents{{PlainHello}});
}

void TestClipboardPaster::cancellationCutsPausesButRunsEveryStep()
{
    // Real pauses with no endless one, so each pause lasts only until the cancelled token cuts it.
    Rig rig(Pauses::Real);
    rig.board->items = {{PlainHello}};
    // The target fetches late: that wait is not a pause and must survive the cancellation.
    rig.board->checksUntilFetched = 2;
    CancellationToken token;
    // Cancelled before the paste starts, so every cancellable pause is cut at once.
    token.cancel();

    rig.paste(QStringLiteral("dictated"), token);

    // The paste's own pauses all end "cut", yet every step still runs, while the two 5 ms fetch
    // polls run full.
    QCOMPARE(rig.journalFrom(QStringLiteral("sleep 50 cut")), (QStringList{
                                                                  QStringLiteral("sleep 50 cut"),
                                                                  QStringLiteral("source"),
                                                                  QStringLiteral("watch"),
                                                                  QStringLiteral("key down"),
                                                                  QStringLiteral("sleep 10 cut"),
                                                                  QStringLiteral("key up"),
                                                                  QStringLiteral("sleep 100 cut"),
                                                                  QStringLiteral("sleep 5 full"),
                                                                  QStringLiteral("sleep 5 full"),
                                                                  QStringLiteral("clear"),
                                                                  QStringLiteral("setData text/plain"),
                                                                  QStringLiteral("write 1"),
                                                              }));
    // Two failed checks, then the third sees the fetch.
    QCOMPARE(rig.board->fetchChecks, 3);
    QCOMPARE(rig.board->items, Contents{{PlainHello}});
    QVERIFY(loggedLines().endsWith(PastedLine));
}

void TestClipboardPaster::pastesWhereTheFocusedApplicationReads_data()
{
    QTest::addColumn<int>("chord"); // PasteChord
    QTest::addColumn<QStringList>("fromSource");

    const QStringList clipboardRestored{QStringLiteral("clear"), QStringLiteral("setData text/plain"),
                                        QStringLiteral("write 1")};
    // The chord's keys ("key down" for Control+V) and the pauses around them.
    const auto chordKeys = [](const QString &keys) {
        // An empty suffix gives the bare "key down" and "key up" that Control+V produces.
        return QStringList{QStringLiteral("key down") + keys, QStringLiteral("sleep 10"),
                           QStringLiteral("key up") + keys, QStringLiteral("sleep 100")};
    };
    QTest::newRow("Control+V") << int(PasteChord::ControlV)
                               << QStringList{QStringLiteral("source"), QStringLiteral("watch")} + chordKeys(QString())
                                      + clipboardRestored;
    QTest::newRow("Control+Shift+V")
        << int(PasteChord::ControlShiftV)
        << QStringList{QStringLiteral("source"), QStringLiteral("watch")} + chordKeys(QStringLiteral(" Control+Shift+V"))
               + clipboardRestored;
    // The text goes on the primary selection too; the target's fetch is awaited there, and
    // the selection's own content comes back after the clipboard's.
    QTest::newRow("Shift+Insert from the primary selection")
        << int(PasteChord::ShiftInsert)
        << QStringList{QStringLiteral("source"), QStringLiteral("primary clear"),
                       QStringLiteral("primary setString dictated"), QStringLiteral("primary watch")}
               + chordKeys(QStringLiteral(" Shift+Insert")) + clipboardRestored
               + QStringList{QStringLiteral("primary clear"), QStringLiteral("primary setData application/x-custom"),
                             QStringLiteral("primary write 1")};
}

void TestClipboardPaster::pastesWhereTheFocusedApplicationReads()
{
    QFETCH(int, chord);
    QFETCH(QStringList, fromSource);
    Rig rig;
    // The fake reports this chord as the one the focused application reads from.
    rig.keys->focusChord = PasteChord(chord);
    rig.board->items = {{PlainHello}};
    rig.primary->items = {{Custom}};
    // Only a fetch from where the chord pastes ends the wait.
    const bool viaPrimary = PasteChord(chord) == PasteChord::ShiftInsert;
    // With -1 on the other board, watching the wrong one would time out and insertText would
    // return false.
    rig.board->checksUntilFetched = viaPrimary ? -1 : 0;
    rig.primary->checksUntilFetched = viaPrimary ? 0 : -1;
    KeyboardService service(nullptr, rig.paster.get());

    QVERIFY(QCoro::waitFor(service.insertText(QStringLiteral("dictated"))));

    // Control+V and Control+Shift+V leave the primary selection untouched; Shift+Insert also puts
    // the text there and restores its previous content after the clipboard's.
    QCOMPARE(rig.journalFrom(QStringLiteral("source")), fromSource);
    QCOMPARE(rig.board->items, Contents{{PlainHello}});
    QCOMPARE(rig.primary->items, Contents{{Custom}});
    QVERIFY(loggedLines().endsWith(QStringLiteral("info Keyboard ✅ Text inserted")));
}

// A target that never asked for the text did not get it: no line may say it did.
void TestClipboardPaster::unfetchedPasteIsWarnedNotReportedDone()
{
    Rig rig;
    rig.board->items = {{PlainHello}};
    // The target never fetches, so the wait runs through all 180 polls.
    rig.board->checksUntilFetched = -1;
    KeyboardService service(nullptr, rig.paster.get());

    // The caller learns it too, to tell the user.
    QVERIFY(!QCoro::waitFor(service.insertText(QStringLiteral("dictated"))));

    // Even a failed paste restores the clipboard.
    QCOMPARE(rig.board->items, Contents{{PlainHello}});
    // The paster warns at the default level instead of logging success, and KeyboardService adds
    // no "Text inserted" line.
    QCOMPARE(loggedLines(),
             (QStringList{
                 QStringLiteral("debug Keyboard ✍️ Inserting text: 'dictated'"),
                 UsingLine,
                 QStringLiteral(
                     "default General ⚠️ Text not pasted: the focused application did not fetch it (user's clipboard restored)"),
             }));
}

void TestClipboardPaster::destroyedMidPaste_data()
{
    QTest::addColumn<QString>("destroyed");
    QTest::addColumn<int>("pause");         // the pause the paste is in when it happens
    QTest::addColumn<QStringList>("after"); // the journal from that pause's end on

    // The paster's end ends its call at once; nothing of it runs after.
    QTest::newRow("paster, before the key") << QStringLiteral("paster") << 50
                                            << QStringList{QStringLiteral("sleep 50 cut")};
    // The row's pause of 5 ms makes the test keep the fetch from ever coming, so the paste waits
    // in its polls.
    QTest::newRow("paster, waiting for the fetch")
        << QStringLiteral("paster") << 5 << QStringList{QStringLiteral("sleep 5 cut")};
    // The row's pause of 1000 ms makes the test fail the first restore write, so the paste waits
    // between attempts.
    QTest::newRow("paster, between restore attempts")
        << QStringLiteral("paster") << 1000 << QStringList{QStringLiteral("sleep 1000 cut")};
    // The service's end cuts the pauses; the paste still goes in and the clipboard comes back.
    QTest::newRow("service, before the key")
        << QStringLiteral("service") << 50
        << QStringList{QStringLiteral("sleep 50 cut"),  QStringLiteral("source"),
                       QStringLiteral("watch"),         QStringLiteral("key down"),
                       QStringLiteral("sleep 10 cut"),  QStringLiteral("key up"),
                       QStringLiteral("sleep 100 cut"), QStringLiteral("clear"),
                       QStringLiteral("setData text/plain"), QStringLiteral("write 1")};
}

void TestClipboardPaster::destroyedMidPaste()
{
    QFETCH(QString, destroyed);
    QFETCH(int, pause);
    QFETCH(QStringList, after);
    // Only the pause of length `pause` is endless, so the paste stays there until something cuts
    // it.
    Rig rig(Pauses::Real, std::chrono::milliseconds(pause));
    rig.board->items = {{PlainHello}};
    // FetchPollStep is the poll's length; to reach a poll, the fetch must never come.
    if (pause == PasteboardClipboardPaster::FetchPollStep.count())
        rig.board->checksUntilFetched = -1;
    // BetweenRestoreAttempts is the retry pause; reaching it needs the first restore write to
    // fail.
    if (pause == PasteboardClipboardPaster::BetweenRestoreAttempts.count())
        rig.board->writeResults.enqueue(false);
    auto service = std::make_unique<KeyboardService>(nullptr, rig.paster.get());

    // TaskOutcome starts the task without blocking, so the test can act while the paste is parked
    // in its endless pause.
    const auto outcome = test::TaskOutcome<bool>::start(service->insertText(QStringLiteral("dictated")));
    // The shorter pauses before it pass.
    QTRY_VERIFY_WITH_TIMEOUT(rig.journal.contains(QStringLiteral("in sleep %1").arg(pause)), 10000);
    // The paste must still be running when the destruction happens.
    QVERIFY(!outcome->isDone());

    // Resetting the paster also destroys the fakes it owns; the journal survives because it
    // belongs to the Rig.
    if (destroyed == QLatin1String("paster"))
        rig.paster.reset();
    else
        service.reset();

    // Either way the insertion must end instead of hanging in the hour-long pause.
    QVERIFY2(outcome->wait(), "the insertion did not end");
    // In both cases the task ends by throwing ObjectDestroyedError instead of returning a result.
    QVERIFY_THROWS_EXCEPTION(ObjectDestroyedError, outcome->value());
    // after.first() is the cut pause's entry, so the check covers everything that ran after the
    // destruction.
    QCOMPARE(rig.journalFrom(after.first()), after);
}

QTEST_GUILESS_MAIN(TestClipboardPaster)
#include "tst_clipboardpaster.moc"
