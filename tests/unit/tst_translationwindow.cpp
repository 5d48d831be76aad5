// The text-translation window, its editor and the toast on the offscreen platform, over a
// real view model with scripted translation routes: the keys, the counter, the writing
// direction, opening and closing (the toggle, a window hidden by someone else, the focus
// handed back) and the toast's replacement on an injected scheduler.
#include "FakeAccountSession.h"
#include "FakeFrontmostApplication.h"
#include "FakePasteboard.h"
#include "FakeSecretStore.h"
#include "FakeTranslationRoutes.h"
#include "FakeWindowActivation.h"
#include "DarkPalette.h"
#include "DrawnContrast.h"
#include "MemoryLogSink.h"
#include "PaneInspection.h"

#include "app/translation/TranslationPopupView.h"
#include "app/translation/TranslationTextEditor.h"
#include "app/translation/TranslationToast.h"
#include "app/translation/TranslationWindowManager.h"
#include "foundation/UserDefaults.h"
#include "services/account/KeychainService.h"
#include "services/history/HistoryService.h"
#include "settings/LineLimitedLabel.h"
#include "settings/SettingsStyle.h"
#include "settings/SpinnerButton.h"
#include "viewmodels/TranslationViewModel.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QAbstractTextDocumentLayout>
#include <QTextLayout>

#include <cmath>

using namespace quillora;
using namespace quillora::test;
using namespace std::chrono_literals;

namespace {

struct Scheduled {
    std::chrono::milliseconds delay;
    QPointer<QObject> context;
    std::function<void()> action;
};

// Runs the first scheduled action whose context is still there, as its time comes.
void fire(QList<Scheduled> &scheduled)
{
    const Scheduled entry = scheduled.takeFirst();
    if (entry.context)
        entry.action();
}

// What the window's owner builds: a view model over scripted routes (signed in, no own key),
// a clipboard with a journal and its own settings file.
struct ModelRig {
    QTemporaryDir dir;
    std::unique_ptr<UserDefaults> defaults{std::make_unique<UserDefaults>(dir.filePath(QStringLiteral("settings.json")))};
    std::shared_ptr<FakeSecretStore> secrets{installFakeSecretStore()};
    FakeAccountSession session;
    FakeTranslationRoutes *routes = nullptr;
    QStringList journal;

    std::unique_ptr<TranslationViewModel> make()
    {
        auto fakeRoutes = std::make_unique<FakeTranslationRoutes>();
        routes = fakeRoutes.get();
        TranslationViewModel::Dependencies deps;
        deps.translation = std::move(fakeRoutes);
        deps.session = &session;
        deps.keychainService = std::make_shared<KeychainService>(std::shared_ptr<SecretStore>(secrets));
        deps.defaults = defaults.get();
        deps.pasteboard = std::make_unique<FakePasteboard>(&journal);
        // The toast request after a copy is not what these tests look at.
        deps.scheduleAfter = [](std::chrono::milliseconds, QObject *, std::function<void()>) {};
        return std::make_unique<TranslationViewModel>(std::move(deps));
    }
};

// The window alone, shown and active, over its view model.
// A "dark" column: the light palette, then the dark one.
void addPaletteRows()
{
    QTest::addColumn<bool>("dark");
    QTest::newRow("light") << false;
    QTest::newRow("dark") << true;
}

struct ViewRig : ModelRig {
    std::unique_ptr<TranslationViewModel> vm = make();
    TranslationPopupView view{*vm};

    bool show()
    {
        view.show();
        view.activateWindow();
        return QTest::qWaitForWindowActive(&view) && view.editor()->hasFocus();
    }
    QString counter() const { return view.findChild<QLabel *>(QStringLiteral("translationCounter"))->text(); }
    QPushButton *button(const char *name) const { return view.findChild<QPushButton *>(QLatin1String(name)); }
    bool errorShown() const { return view.findChild<QWidget *>(QStringLiteral("translationErrorRow"))->isVisible(); }
};

// The manager with fakes for who has the focus, the activation and the toast's timer.
struct ManagerRig : ModelRig {
    FakeFrontmostApplication *front = nullptr;
    FakeWindowActivation *activation = nullptr;
    QList<Scheduled> scheduled;
    int viewModelsMade = 0;
    std::unique_ptr<TranslationWindowManager> manager;

    ManagerRig()
    {
        TranslationWindowManager::Dependencies deps;
        deps.makeViewModel = [this] {
            ++viewModelsMade;
            return make();
        };
        auto frontmost = std::make_unique<FakeFrontmostApplication>();
        front = frontmost.get();
        front->application = RunningApplication{QStringLiteral("XTerm"), QStringLiteral("xterm"), 4242, QRect(10, 10, 300, 200)};
        deps.frontmostApplication = std::move(frontmost);
        auto fakeActivation = std::make_unique<FakeWindowActivation>();
        activation = fakeActivation.get();
        deps.windowActivation = std::move(fakeActivation);
        deps.scheduleAfter = [this](std::chrono::milliseconds delay, QObject *context, std::function<void()> action) {
            scheduled.append({delay, QPointer<QObject>(context), std::move(action)});
        };
        manager = std::make_unique<TranslationWindowManager>(std::move(deps));
        sharedLogSink().clear();
    }
    TranslationPopupView *window() const { return manager->translationWindow(); }
    QStringList trace() const
    {
        QStringList lines;
        for (const MemoryLogSink::Line &line : sharedLogSink().lines())
            lines.append(levelName(line.level) + QLatin1Char(' ') + line.category + QStringLiteral(": ") + line.message);
        sharedLogSink().clear();
        return lines;
    }
};

// Types `text` as a keyboard layout of its script would: one key event per character.
void type(QWidget *widget, const QString &text)
{
    for (const uint codePoint : text.toUcs4()) {
        const QString character = QString::fromUcs4(reinterpret_cast<const char32_t *>(&codePoint), 1);
        const Qt::Key key = character == QLatin1String(" ") ? Qt::Key_Space : Qt::Key_unknown;
        QTest::sendKeyEvent(QTest::Click, widget, key, character, Qt::NoModifier);
    }
}

// Where the first line of the first paragraph has its text, across the editor.
struct LineExtent {
    qreal left;
    qreal right;
    qreal width;
};
LineExtent firstLine(TranslationTextEditor *editor)
{
    const QTextBlock block = editor->document()->firstBlock();
    // The plain-text layout lays a block out when it is asked where the block lies.
    editor->document()->documentLayout()->blockBoundingRect(block);
    const QTextLine line = block.layout()->lineAt(0);
    if (!line.isValid())
        return {-1, -1, 0};
    const QRectF text = line.naturalTextRect();
    return {text.left(), text.right(), editor->document()->textWidth() > 0 ? editor->document()->textWidth()
                                                                           : editor->viewport()->width()};
}

// Each paragraph of the editor as laid out: the direction it runs in, and whether every one
// of its lines sits against the side that direction starts from.
struct Paragraph {
    Qt::LayoutDirection direction;
    bool linesAtStartSide;
    int lines;
};
QList<Paragraph> paragraphs(TranslationTextEditor *editor)
{
    QList<Paragraph> found;
    QTextDocument *document = editor->document();
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        // Asking where the block lies lays it out.
        document->documentLayout()->blockBoundingRect(block);
        const QTextLayout *layout = block.layout();
        const Qt::LayoutDirection direction = layout->textOption().textDirection();
        bool atStart = true;
        for (int i = 0; i < layout->lineCount(); ++i) {
            const QTextLine line = layout->lineAt(i);
            const QRectF text = line.naturalTextRect();
            atStart = atStart && (direction == Qt::RightToLeft ? qAbs(text.right() - (line.x() + line.width())) <= 1
                                                               : qAbs(text.left() - line.x()) <= 1);
        }
        found.append({direction, atStart, layout->lineCount()});
    }
    return found;
}

QString describe(const QList<Paragraph> &found)
{
    QStringList parts;
    for (const Paragraph &paragraph : found)
        parts << QStringLiteral("%1%2, %3 lines")
                     .arg(paragraph.direction == Qt::RightToLeft  ? QStringLiteral("R")
                          : paragraph.direction == Qt::LeftToRight ? QStringLiteral("L")
                                                                   : QStringLiteral("?"),
                          paragraph.linesAtStartSide ? QString() : QStringLiteral(" off its side"))
                     .arg(paragraph.lines);
    return parts.join(QStringLiteral("; "));
}

} // namespace

class TestTranslationWindow : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void keys_data();
    void keys();
    void translateButtonFollowsTheViewModel();
    void errorRow();
    void errorRowReadsInBothPalettes_data();
    void errorRowReadsInBothPalettes();
    void buttonsReadAsDrawn_data();
    void buttonsReadAsDrawn();
    void counter_data();
    void counter();
    void writingDirectionFollowsTheFirstStrongCharacter();
    void eachParagraphRunsInItsOwnDirection_data();
    void eachParagraphRunsInItsOwnDirection();
    void editingAParagraphTurnsItAlone();
    void opensTogglesAndReusesTheWindow();
    void windowHiddenBySomeoneElseIsAStaleReference();
    void focusIsHandedBackOnlyWhileTheWindowHasIt();
    void translationClosesTheWindow();
    void requestOfAClosedWindowIsDropped_data();
    void requestOfAClosedWindowIsDropped();
    void newerToastReplacesTheOlderAndLivesItsOwnTime();
    void toastIsClickThroughAndNeverFocused();

private:
    QTemporaryDir m_config;
};

void TestTranslationWindow::initTestCase()
{
    // The keyring service reads the choice to use the own key from the standard domain.
    QVERIFY(m_config.isValid());
    qputenv("XDG_CONFIG_HOME", m_config.path().toUtf8());
    sharedLogSink();
}

void TestTranslationWindow::keys_data()
{
    QTest::addColumn<QString>("text");      // in the editor before the key
    QTest::addColumn<QKeySequence>("key");
    QTest::addColumn<QString>("textAfter"); // the view model's text afterwards
    QTest::addColumn<int>("requests");
    QTest::addColumn<QString>("error");
    QTest::addColumn<bool>("dismissed");

    const QString none;
    QTest::newRow("Return translates") << "Hallo Welt" << QKeySequence(Qt::Key_Return) << "" << 1 << none << false;
    QTest::newRow("keypad Enter translates") << "Hallo" << QKeySequence(Qt::Key_Enter) << "" << 1 << none << false;
    QTest::newRow("Shift+Return breaks the line")
        << "Hallo" << QKeySequence(Qt::SHIFT | Qt::Key_Return) << "Hallo\n" << 0 << none << false;
    QTest::newRow("Return on blank text: the view model refuses")
        << "   " << QKeySequence(Qt::Key_Return) << "   " << 0 << "Please enter text to translate" << false;
    QTest::newRow("Control+Return translates") << "Hallo" << QKeySequence(Qt::CTRL | Qt::Key_Return) << "" << 1 << none << false;
    QTest::newRow("Control+Return on blank text: Translate is disabled")
        << "  " << QKeySequence(Qt::CTRL | Qt::Key_Return) << "  " << 0 << none << false;
    QTest::newRow("Control+Shift+Backspace clears")
        << "zwei Wörter" << QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backspace) << "" << 0 << none << false;
    QTest::newRow("Control+Backspace stays the editor's: deletes a word")
        << "zwei Wörter" << QKeySequence(Qt::CTRL | Qt::Key_Backspace) << "zwei " << 0 << none << false;
    QTest::newRow("Escape cancels and keeps the text") << "Hallo" << QKeySequence(Qt::Key_Escape) << "Hallo" << 0 << none << true;
}

void TestTranslationWindow::keys()
{
    QFETCH(QString, text);
    QFETCH(QKeySequence, key);
    QFETCH(QString, textAfter);
    QFETCH(int, requests);
    QFETCH(QString, error);
    QFETCH(bool, dismissed);

    ViewRig rig;
    QVERIFY(rig.show());
    type(rig.view.editor(), text);
    QCOMPARE(rig.vm->inputText(), text);
    QSignalSpy dismiss(&rig.view, &TranslationPopupView::dismissRequested);

    QTest::keySequence(rig.view.editor(), key);
    QTRY_COMPARE(rig.routes->calls.size(), requests);
    QTRY_VERIFY(!rig.vm->isTranslating());
    // A button's shortcut clicks it a moment later.
    QTRY_COMPARE(rig.vm->inputText(), textAfter);
    QCOMPARE(rig.view.editor()->text(), textAfter);
    QCOMPARE(rig.vm->errorMessage(), error);
    QCOMPARE(rig.errorShown(), !error.isNull());
    QCOMPARE(dismiss.size(), dismissed ? 1 : 0);
    if (requests > 0)
        QCOMPARE(rig.routes->calls.first(), QStringLiteral("cloud: %1 -> English {}").arg(text));
}

void TestTranslationWindow::translateButtonFollowsTheViewModel()
{
    ViewRig rig;
    QVERIFY(rig.show());
    QPushButton *translate = rig.button("translationTranslate");
    QPushButton *clear = rig.button("translationClear");
    auto *spinning = qobject_cast<SpinnerButton *>(translate);
    QVERIFY(spinning);
    QVERIFY(looksProminent(translate));
    QVERIFY(!translate->isEnabled());
    QVERIFY(!clear->isEnabled());
    type(rig.view.editor(), QStringLiteral("  "));
    // Blank: Clear can empty it, Translate has nothing to send.
    QVERIFY(clear->isEnabled());
    QVERIFY(!translate->isEnabled());
    type(rig.view.editor(), QStringLiteral("x"));
    QVERIFY(translate->isEnabled());

    // While the request runs: "Translating..." and disabled; Return then sends nothing more.
    rig.routes->gate = std::make_shared<Gate>();
    QTest::mouseClick(translate, Qt::LeftButton);
    QTRY_VERIFY(rig.vm->isTranslating());
    QCOMPARE(translate->text(), QStringLiteral("Translating..."));
    QVERIFY(spinning->isBusy());
    QVERIFY(!translate->icon().isNull());
    QVERIFY(!translate->isEnabled());
    QTest::keyClick(rig.view.editor(), Qt::Key_Return);
    QCOMPARE(rig.routes->calls.size(), 1);
    rig.routes->gate->open();
    QTRY_VERIFY(!rig.vm->isTranslating());
    QCOMPARE(translate->text(), QStringLiteral("Translate"));
    QVERIFY(!spinning->isBusy());
    QVERIFY(translate->icon().isNull());
    QCOMPARE(rig.vm->inputText(), QString());
    QCOMPARE(rig.view.editor()->text(), QString());
    QVERIFY(!clear->isEnabled());
}

void TestTranslationWindow::errorRow()
{
    ViewRig rig;
    QVERIFY(rig.show());
    QVERIFY(!rig.errorShown());
    rig.vm->setErrorMessage(QStringLiteral("Done"));
    QVERIFY(rig.errorShown());
    QCOMPARE(rig.view.findChild<QLabel *>(QStringLiteral("translationError"))->text(), QStringLiteral("Done"));
    QCOMPARE(rig.view.findChild<QLabel *>(QStringLiteral("translationErrorSymbol"))->property("symbol"),
             QVariant(QStringLiteral("exclamationmark.triangle.fill")));
    QCOMPARE(rig.view.findChild<QAbstractButton *>(QStringLiteral("translationErrorClose"))->property("symbol"),
             QVariant(QStringLiteral("xmark.circle.fill")));

    // A long message: two lines, the second cut with an ellipsis; the tooltip holds it all.
    QString longMessage = QStringLiteral("Translation failed:");
    for (int i = 0; i < 40; ++i)
        longMessage += QStringLiteral(" word%1").arg(i);
    rig.vm->setErrorMessage(longMessage);
    auto *message = rig.view.findChild<LineLimitedLabel *>(QStringLiteral("translationError"));
    QVERIFY(message);
    const QStringList lines = message->shownLines();
    QCOMPARE(lines.size(), 2);
    QVERIFY2(lines.at(1).endsWith(QChar(0x2026)), qPrintable(lines.at(1)));
    QVERIFY(lines.at(0).startsWith(QStringLiteral("Translation failed:")));
    QCOMPARE(message->toolTip(), longMessage);
    for (const QString &line : lines)
        QVERIFY(message->fontMetrics().horizontalAdvance(line) <= message->contentsRect().width());
    rig.vm->setErrorMessage(QStringLiteral("Done"));

    // Its close button empties only the message.
    type(rig.view.editor(), QStringLiteral("bleibt"));
    QTest::mouseClick(rig.view.findChild<QAbstractButton *>(QStringLiteral("translationErrorClose")), Qt::LeftButton);
    QVERIFY(rig.vm->errorMessage().isNull());
    QVERIFY(!rig.errorShown());
    QCOMPARE(rig.vm->inputText(), QStringLiteral("bleibt"));

    // Clear empties both at once.
    rig.vm->setErrorMessage(QStringLiteral("Translation failed: offline"));
    QTest::mouseClick(rig.button("translationClear"), Qt::LeftButton);
    QCOMPARE(rig.vm->inputText(), QString());
    QVERIFY(rig.vm->errorMessage().isNull());
    QVERIFY(!rig.errorShown());
}

void TestTranslationWindow::errorRowReadsInBothPalettes_data()
{
    addPaletteRows();
}

// The red message reaches the contrast of small text, its symbol that of an icon, against the
// row's own tint, in the Parts' red hue.
void TestTranslationWindow::errorRowReadsInBothPalettes()
{
    QFETCH(bool, dark);
    const auto palette = useDarkPalette(dark);
    ViewRig rig;
    rig.vm->setErrorMessage(QStringLiteral("Translation failed: offline"));
    QVERIFY(rig.show());
    QWidget *row = rig.view.findChild<QWidget *>(QStringLiteral("translationErrorRow"));
    auto *message = rig.view.findChild<QLabel *>(QStringLiteral("translationError"));
    auto *symbol = rig.view.findChild<QLabel *>(QStringLiteral("translationErrorSymbol"));
    const QImage picture = rig.view.grab().toImage();
    // The row's tint over the window, read where nothing is drawn on it.
    const QPoint free = row->mapTo(&rig.view, QPoint(row->width() / 2, 2));
    const qreal ratio = picture.devicePixelRatio();
    const QColor background = picture.pixelColor(int(free.x() * ratio), int(free.y() * ratio));
    QVERIFY(background.red() > background.green());
    const QColor text = message->palette().color(QPalette::WindowText);
    QVERIFY2(SettingsStyle::contrastRatio(text, background) >= 4.5,
             qPrintable(QStringLiteral("%1 on %2: %3").arg(text.name(), background.name()).arg(SettingsStyle::contrastRatio(text, background))));
    QVERIFY(std::abs(text.hslHue() - QColor(255, 59, 48).hslHue()) <= 3);
    const QColor drawn = drawnColor(symbol->pixmap().toImage());
    QVERIFY(drawn.isValid());
    QVERIFY2(SettingsStyle::contrastRatio(drawn, background) >= 3.0, qPrintable(drawn.name()));
}

void TestTranslationWindow::buttonsReadAsDrawn_data()
{
    addPaletteRows();
}

// The buttons' labels against their fill as the style draws it: text 4.5:1, the spinner of a
// running translation 3:1, on the accent fill of Translate as on the others.
void TestTranslationWindow::buttonsReadAsDrawn()
{
    QFETCH(bool, dark);
    const auto palette = useDarkPalette(dark);
    ViewRig rig;
    QVERIFY(rig.show());
    type(rig.view.editor(), QStringLiteral("Hallo"));
    for (const char *name : {"translationClear", "translationCancel", "translationTranslate"}) {
        QPushButton *button = rig.button(name);
        QVERIFY(button->isEnabled());
        const std::optional<DrawnContrast> text = drawnLabelContrast(button);
        QVERIFY(text);
        QVERIFY2(text->ratio >= SettingsStyle::TextContrast, qPrintable(button->text() + u' ' + text->describe()));
    }

    rig.routes->gate = std::make_shared<Gate>();
    QTest::mouseClick(rig.button("translationTranslate"), Qt::LeftButton);
    QTRY_VERIFY(rig.vm->isTranslating());
    const std::optional<DrawnContrast> spinner = drawnIconContrast(rig.button("translationTranslate"));
    QVERIFY(spinner);
    QVERIFY2(spinner->ratio >= SettingsStyle::IconContrast, qPrintable(spinner->describe()));
    rig.routes->gate->open();
    QTRY_VERIFY(!rig.vm->isTranslating());
}

void TestTranslationWindow::counter_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("counter");
    QTest::newRow("empty") << "" << "0 chars · 0 words";
    QTest::newRow("three spaces") << "   " << "3 chars · 0 words";
    QTest::newRow("spaces around two letters") << "  a  b " << "7 chars · 2 words";
    QTest::newRow("tab and line break separate words") << "a\tb\nc" << "5 chars · 3 words";
    QTest::newRow("a line break alone") << "\n" << "1 chars · 0 words";
    QTest::newRow("an emoji with a skin tone is one character") << QStringLiteral("ok 👍🏽") << "4 chars · 2 words";
    QTest::newRow("no-break space separates") << QStringLiteral("a\u00a0b") << "3 chars · 2 words";
}

void TestTranslationWindow::counter()
{
    QFETCH(QString, text);
    QFETCH(QString, counter);
    ViewRig rig;
    rig.vm->setInputText(text);
    QCOMPARE(rig.counter(), counter);
    QCOMPARE(rig.view.editor()->text(), text);
}

void TestTranslationWindow::writingDirectionFollowsTheFirstStrongCharacter()
{
    ViewRig rig;
    QVERIFY(rig.show());
    TranslationTextEditor *editor = rig.view.editor();
    const auto check = [&](Qt::LayoutDirection direction) {
        QCOMPARE(editor->document()->firstBlock().textDirection(), direction);
        const LineExtent line = firstLine(editor);
        // The text sits against its starting edge.
        if (direction == Qt::RightToLeft)
            QVERIFY2(line.left > line.width / 2, qPrintable(QStringLiteral("%1..%2 of %3").arg(line.left).arg(line.right).arg(line.width)));
        else
            QVERIFY2(line.right < line.width / 2, qPrintable(QStringLiteral("%1..%2 of %3").arg(line.left).arg(line.right).arg(line.width)));
    };

    type(editor, QStringLiteral("שלום"));
    check(Qt::RightToLeft);
    // Clear, then the other script: the direction follows the new first strong character.
    QTest::keySequence(editor, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backspace));
    QTRY_COMPARE(editor->text(), QString());
    type(editor, QStringLiteral("hello"));
    check(Qt::LeftToRight);
    // Digits and spaces are not strong: Arabic after them still runs right to left.
    rig.vm->setInputText(QStringLiteral("12 مرحبا"));
    check(Qt::RightToLeft);
    // Even a paragraph pasted with a fixed direction follows its text.
    QTextCursor cursor(editor->document());
    QTextBlockFormat forced;
    forced.setLayoutDirection(Qt::LeftToRight);
    cursor.setBlockFormat(forced);
    check(Qt::RightToLeft);
}

void TestTranslationWindow::eachParagraphRunsInItsOwnDirection_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("directions"); // per paragraph, L or R
    QTest::addColumn<QString>("picture");    // written to QUILLORA_PICTURES when that is set

    QTest::newRow("English, then Hebrew and Arabic")
        << "Notes for today's call\nלהתקשר למשרד מחר ומספר 42.\nالاجتماع غدا في الساعة 42." << "LRR" << "english-first";
    QTest::newRow("Hebrew, then English") << "שלום לכולם\nThe meeting is at 15:30.\nתודה רבה." << "RLR" << "hebrew-first";
    QTest::newRow("Arabic, digits before Hebrew, no strong character")
        << "مرحبا بكم\n42 שלום לכולם\n15:30 - 16:00" << "RRL" << "arabic-first";
    QTest::newRow("wrapped Hebrew after English")
        << "Short line\n" + QStringLiteral("להשקות את העציצים במרפסת לפני סוף השבוע. ").repeated(4).trimmed() << "LR"
        << "hebrew-wrapped";
}

void TestTranslationWindow::eachParagraphRunsInItsOwnDirection()
{
    QFETCH(QString, text);
    QFETCH(QString, directions);
    QFETCH(QString, picture);
    ViewRig rig;
    QVERIFY(rig.show());
    TranslationTextEditor *editor = rig.view.editor();
    const auto check = [&] {
        const QList<Paragraph> found = paragraphs(editor);
        QString runs;
        bool sides = true;
        for (const Paragraph &paragraph : found) {
            runs += paragraph.direction == Qt::RightToLeft ? u'R' : u'L';
            sides = sides && paragraph.linesAtStartSide;
        }
        QVERIFY2(runs == directions && sides, qPrintable(describe(found)));
    };

    // Pushed from outside (the text kept from the last opening).
    rig.vm->setInputText(text);
    check();
    if (QTest::currentTestFailed())
        return;
    // A wrapped paragraph: each of its lines on its side, not only the first.
    if (picture == QLatin1String("hebrew-wrapped"))
        QVERIFY2(paragraphs(editor).last().lines > 1, qPrintable(describe(paragraphs(editor))));
    // The counter grew with the text, before anything else drew the window ("14 word").
    auto *counter = rig.view.findChild<QLabel *>(QStringLiteral("translationCounter"));
    QVERIFY2(counter->width() >= counter->sizeHint().width(),
             qPrintable(QStringLiteral("%1 of %2 px").arg(counter->width()).arg(counter->sizeHint().width())));
    const QString folder = qEnvironmentVariable("QUILLORA_PICTURES");
    if (!folder.isEmpty())
        QVERIFY(rig.view.grab().save(QDir(folder).filePath(QStringLiteral("translation-paragraphs-%1.png").arg(picture))));

    // Typed, paragraph by paragraph.
    rig.vm->setInputText(QString());
    const QStringList lines = text.split(u'\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (i > 0)
            QTest::keyClick(editor, Qt::Key_Return, Qt::ShiftModifier);
        type(editor, lines.at(i));
    }
    QCOMPARE(rig.vm->inputText(), text);
    check();
}

void TestTranslationWindow::editingAParagraphTurnsItAlone()
{
    ViewRig rig;
    QVERIFY(rig.show());
    TranslationTextEditor *editor = rig.view.editor();
    const auto runs = [&] {
        QString found;
        for (const Paragraph &paragraph : paragraphs(editor))
            found += QString(paragraph.direction == Qt::RightToLeft ? u'R' : u'L') + (paragraph.linesAtStartSide ? u'+' : u'-');
        return found;
    };
    type(editor, QStringLiteral("hello"));
    QTest::keyClick(editor, Qt::Key_Return, Qt::ShiftModifier);
    type(editor, QStringLiteral("world 42."));
    QCOMPARE(runs(), QStringLiteral("L+L+"));

    // A Hebrew word put before the second paragraph's first letter turns that paragraph.
    QTextCursor cursor(editor->document()->lastBlock());
    editor->setTextCursor(cursor);
    type(editor, QStringLiteral("שלום "));
    QCOMPARE(editor->text(), QStringLiteral("hello\nשלום world 42."));
    QCOMPARE(runs(), QStringLiteral("L+R+"));
    // And the first, the same way.
    editor->setTextCursor(QTextCursor(editor->document()->firstBlock()));
    type(editor, QStringLiteral("مرحبا "));
    QCOMPARE(runs(), QStringLiteral("R+R+"));
    // Taken away again: back to left to right, the other paragraph unchanged.
    for (int i = 0; i < 6; ++i)
        QTest::keyClick(editor, Qt::Key_Backspace);
    QCOMPARE(editor->text(), QStringLiteral("hello\nשלום world 42."));
    QCOMPARE(runs(), QStringLiteral("L+R+"));
}

void TestTranslationWindow::opensTogglesAndReusesTheWindow()
{
    ManagerRig rig;
    rig.manager->presentTranslationWindow();
    TranslationPopupView *window = rig.window();
    QVERIFY(window);
    QVERIFY(window->isVisible());
    QCOMPARE(rig.viewModelsMade, 1);
    QCOMPARE(rig.trace(), QStringList({
                              "debug Transcription: 🔼 showTranslationPopup called",
                              "debug Transcription: 🆕 Creating new TranslationViewModel",
                              "debug Transcription: 🪟 Creating translation window",
                              "info Transcription: ✅ Translation window shown and activated",
                          }));
    // Centred in the available area of the screen of the focused window.
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    QCOMPARE(window->geometry(), QRect(QPoint(area.x() + (area.width() - 450) / 2, area.y() + (area.height() - 280) / 2),
                                      QSize(450, 280)));
    QVERIFY(window->windowFlags() & Qt::FramelessWindowHint);
    QVERIFY(window->windowFlags() & Qt::WindowStaysOnTopHint);
    // Activated as soon as it is on screen.
    QTRY_COMPARE(rig.activation->activated, QList<quint64>{window->winId()});
    QVERIFY(rig.manager->translationViewModel()->onTranslationComplete);

    type(window->editor(), QStringLiteral("vorher getippt"));
    // The chord again while it is shown closes it.
    rig.manager->presentTranslationWindow();
    QVERIFY(!window->isVisible());
    QVERIFY(!rig.window());
    QVERIFY(!rig.manager->translationViewModel()->onTranslationComplete);
    QCOMPARE(rig.trace(), QStringList({
                              "debug Transcription: 🔼 showTranslationPopup called",
                              "debug Transcription: ℹ️ Window already visible, toggling off",
                              "debug Transcription: 🔽 hideTranslationPopup called",
                              "debug Transcription: 👁️ Window is visible, calling orderOut",
                              "info Transcription: ✅ Translation window hidden successfully",
                          }));

    // And the next opens the same window with the same view model and the text typed before.
    rig.manager->presentTranslationWindow();
    QCOMPARE(rig.window(), window);
    QVERIFY(window->isVisible());
    QCOMPARE(rig.viewModelsMade, 1);
    QCOMPARE(window->editor()->text(), QStringLiteral("vorher getippt"));
    QCOMPARE(rig.trace(), QStringList({
                              "debug Transcription: 🔼 showTranslationPopup called",
                              "info Transcription: ✅ Translation window shown and activated",
                          }));

    // Cancel closes it; dismissing again finds no window.
    QTest::mouseClick(window->findChild<QPushButton *>(QStringLiteral("translationCancel")), Qt::LeftButton);
    QVERIFY(!window->isVisible());
    QVERIFY(!rig.window());
    rig.trace();
    rig.manager->dismissTranslationWindow();
    QCOMPARE(rig.trace(), QStringList({"debug Transcription: 🔽 hideTranslationPopup called"}));
}

void TestTranslationWindow::windowHiddenBySomeoneElseIsAStaleReference()
{
    ManagerRig rig;
    rig.manager->presentTranslationWindow();
    TranslationPopupView *window = rig.window();
    QVERIFY(window);
    // Hidden without the manager (the window manager unmapped it, say): still referenced.
    window->hide();
    QCOMPARE(rig.window(), window);
    rig.trace();

    rig.manager->presentTranslationWindow();
    QVERIFY(window->isVisible());
    QCOMPARE(rig.window(), window);
    QCOMPARE(rig.trace(), QStringList({
                              "debug Transcription: 🔼 showTranslationPopup called",
                              "debug Transcription: 🧹 Clearing stale window reference",
                              "info Transcription: ✅ Translation window shown and activated",
                          }));

    window->hide();
    rig.manager->dismissTranslationWindow();
    QVERIFY(!rig.window());
    QCOMPARE(rig.trace(), QStringList({
                              "debug Transcription: 🔽 hideTranslationPopup called",
                              "debug Transcription: ℹ️ Window was already hidden",
                          }));
}

void TestTranslationWindow::focusIsHandedBackOnlyWhileTheWindowHasIt()
{
    ManagerRig rig;
    rig.manager->presentTranslationWindow();
    TranslationPopupView *window = rig.window();
    QTRY_COMPARE(rig.activation->activated.size(), 1);
    // The fake activation does not move the focus; the platform's does, here.
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window));
    QVERIFY(window->editor()->hasFocus());
    rig.manager->dismissTranslationWindow();
    QCOMPARE(rig.activation->activated, (QList<quint64>{window->winId(), 4242}));

    // The user went to another window meanwhile: the focus stays there.
    rig.activation->activated.clear();
    rig.manager->presentTranslationWindow();
    QTRY_COMPARE(rig.activation->activated.size(), 1);
    QWidget elsewhere;
    elsewhere.show();
    elsewhere.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&elsewhere));
    rig.manager->dismissTranslationWindow();
    QCOMPARE(rig.activation->activated, QList<quint64>{window->winId()});

    // Nothing known about the focus before: nothing to give back.
    rig.activation->activated.clear();
    rig.front->application.reset();
    rig.manager->presentTranslationWindow();
    QTRY_COMPARE(rig.activation->activated.size(), 1);
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window));
    rig.manager->dismissTranslationWindow();
    QCOMPARE(rig.activation->activated, QList<quint64>{window->winId()});
}

void TestTranslationWindow::translationClosesTheWindow()
{
    ManagerRig rig;
    rig.manager->presentTranslationWindow();
    TranslationPopupView *window = rig.window();
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window));
    type(window->editor(), QStringLiteral("Guten Morgen"));
    rig.trace();
    QTest::keyClick(window->editor(), Qt::Key_Return);
    QTRY_VERIFY(!window->isVisible());
    QVERIFY(!rig.window());
    QCOMPARE(rig.routes->calls, QStringList{QStringLiteral("cloud: Guten Morgen -> English {}")});
    QCOMPARE(rig.journal.last(), QStringLiteral("setString [English] Guten Morgen"));
    const QStringList trace = rig.trace();
    QVERIFY(trace.contains(QStringLiteral("debug Transcription: 📞 Translation complete callback triggered")));
    QVERIFY(trace.contains(QStringLiteral("info Transcription: ✅ Translation window hidden successfully")));
    QVERIFY(!trace.contains(QStringLiteral("default Transcription: ⚠️ onTranslationComplete callback is nil, using notification fallback")));
    // The focus goes back to where the translation will be pasted.
    QCOMPARE(rig.activation->activated.last(), quint64(4242));
    QCOMPARE(window->editor()->text(), QString());
}

void TestTranslationWindow::requestOfAClosedWindowIsDropped_data()
{
    QTest::addColumn<QString>("closedBy"); // "dismiss", "someone else"
    QTest::addColumn<bool>("reopened");    // before the answer comes
    QTest::newRow("dismissed, reopened") << "dismiss" << true;
    QTest::newRow("dismissed, still closed") << "dismiss" << false;
    QTest::newRow("hidden by someone else, reopened") << "someone else" << true;
}

// Return, the window closed, then (perhaps) opened again and typed in; the first answer comes
// only then. It belongs to the closed window: it neither closes the open one nor reaches the
// clipboard or the history, and the reopened window translates its own text.
void TestTranslationWindow::requestOfAClosedWindowIsDropped()
{
    QFETCH(QString, closedBy);
    QFETCH(bool, reopened);
    ManagerRig rig;
    rig.manager->presentTranslationWindow();
    TranslationPopupView *window = rig.window();
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window));
    type(window->editor(), QStringLiteral("Guten Morgen"));
    const auto answer = std::make_shared<Gate>();
    rig.routes->gate = answer;
    QTest::keyClick(window->editor(), Qt::Key_Return);
    QTRY_COMPARE(rig.routes->calls.size(), 1);
    if (closedBy == QLatin1String("dismiss"))
        rig.manager->dismissTranslationWindow();
    else
        window->hide();
    QVERIFY(!window->isVisible());
    if (reopened) {
        rig.manager->presentTranslationWindow();
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window));
        window->editor()->selectAll();
        type(window->editor(), QStringLiteral("Hallo"));
    }
    rig.trace();
    rig.routes->gate.reset();

    answer->open();
    QTRY_VERIFY(sharedLogSink().messages().contains(QStringLiteral("🚫 Translation for a closed window dropped")));
    QCOMPARE(window->isVisible(), reopened);
    QCOMPARE(rig.window() != nullptr, reopened);
    QVERIFY(rig.journal.filter(QStringLiteral("setString")).isEmpty());
    QVERIFY(HistoryService(*rig.defaults).loadHistory().isEmpty());
    QVERIFY(!rig.manager->translationViewModel()->isTranslating());
    if (!reopened)
        return;
    QCOMPARE(window->editor()->text(), QStringLiteral("Hallo"));
    QVERIFY(rig.manager->translationViewModel()->errorMessage().isNull());

    // The reopened window's own request goes through and closes it.
    QTest::keyClick(window->editor(), Qt::Key_Return);
    QTRY_VERIFY(!window->isVisible());
    QCOMPARE(rig.routes->calls.last(), QStringLiteral("cloud: Hallo -> English {}"));
    QCOMPARE(rig.journal.last(), QStringLiteral("setString [English] Hallo"));
    QCOMPARE(HistoryService(*rig.defaults).loadHistory().size(), 1);
}

void TestTranslationWindow::newerToastReplacesTheOlderAndLivesItsOwnTime()
{
    ManagerRig rig;
    rig.manager->showTranslationToast(QStringLiteral("Translation copied to clipboard"));
    QPointer<TranslationToast> first = rig.manager->notificationWindow();
    QVERIFY(first);
    QVERIFY(first->isVisible());
    QCOMPARE(first->message(), QStringLiteral("Translation copied to clipboard"));
    // Across the screen's available area, 80 above its bottom.
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    QCOMPARE(first->geometry(), QRect(QPoint(area.x() + (area.width() - 320) / 2, area.y() + area.height() - 80 - 60),
                                     QSize(320, 60)));
    QCOMPARE(rig.scheduled.size(), 1);
    QCOMPARE(rig.scheduled.first().delay, 2000ms);

    // 1.5 s later a second one: the first goes at once.
    rig.manager->showTranslationToast(QStringLiteral("Done"));
    TranslationToast *second = rig.manager->notificationWindow();
    QVERIFY(second && second != first);
    QVERIFY(second->isVisible());
    QCOMPARE(second->message(), QStringLiteral("Done"));
    QVERIFY(!first || !first->isVisible());
    QCOMPARE(rig.scheduled.size(), 2);
    QCOMPARE(rig.scheduled.last().delay, 2000ms);

    // The first one's time runs out (at 2.0 s): the second stays.
    fire(rig.scheduled);
    QCOMPARE(rig.manager->notificationWindow(), second);
    QVERIFY(second->isVisible());
    // Its own time (at 3.5 s) ends it.
    QPointer<TranslationToast> watched(second);
    fire(rig.scheduled);
    QVERIFY(!rig.manager->notificationWindow());
    QVERIFY(!watched);
    QTRY_VERIFY(!first);
}

void TestTranslationWindow::toastIsClickThroughAndNeverFocused()
{
    ManagerRig rig;
    QWidget focused;
    focused.show();
    focused.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&focused));
    rig.manager->showTranslationToast(QStringLiteral("Translation copied to clipboard"));
    TranslationToast *toast = rig.manager->notificationWindow();
    QVERIFY(QTest::qWaitForWindowExposed(toast));
    QVERIFY(toast->windowFlags() & Qt::WindowTransparentForInput);
    QVERIFY(toast->windowFlags() & Qt::WindowDoesNotAcceptFocus);
    QVERIFY(toast->testAttribute(Qt::WA_ShowWithoutActivating));
    QCOMPARE(QApplication::activeWindow(), &focused);
    QVERIFY(rig.activation->activated.isEmpty());
}

QTEST_MAIN(TestTranslationWindow)
#include "tst_translationwindow.moc"
