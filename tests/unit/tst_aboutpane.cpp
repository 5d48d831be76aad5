/*
 * Tests the About pane: its application labels, the update status line and check button as the
 * update manager moves through its states, a diagnostics export that survives a rebuild of the
 * pane, and the shortcut key caps named from the fnKeySym setting. Each test builds an AboutRig.
 * Its update manager gets its updater from a factory that keeps a raw pointer to the FakeUpdater,
 * so a test plays the updater's answers through that updater's delegate and moves time only with
 * the manual clock. Status checks go through shownStatus, which reads the status row only while it
 * is visible.
 */
#include "services/app/BundleVersion.h"
#include "services/app/UpdateManager.h"
#include "services/logging/Logger.h"
#include "settings/AboutPane.h"
#include "settings/DiagnosticsView.h"
#include "settings/SettingsWindow.h"
#include "settings/SpinnerButton.h"
#include "settings/SymbolRow.h"
#include "settings/SystemFacts.h"

#include "DiagnosticsPlatformRig.h"
#include "FakeUpdater.h"
#include "ManualClock.h"
#include "MemoryLogSink.h"
#include "PaneServicesRig.h"

#include <QFileDialog>
#include <QLabel>
#include <QPushButton>
#include <QTest>

using namespace quillora;
using namespace quillora::test;
using namespace std::chrono_literals;
using Tone = PaneStyle::Tone;

namespace {

// System facts that answer empty or zero for every question, so the diagnostics in these tests
// show no readings of the machine that runs them.
class NoFacts final : public SystemFacts {
public:
    QString operatingSystem() override { return {}; }
    QString processorName() override { return {}; }
    quint64 physicalMemoryBytes() override { return 0; }
    double uptimeSeconds() override { return 0; }
    QString programLocation() override { return {}; }
    QString codeSigning() override { return {}; }
};

// The pane over the rig, a fake updater and fake platform parts for its diagnostics.
struct AboutRig {
    PaneServicesRig settings;
    ManualClock clock;
    // Not owned: points at the FakeUpdater that the factory below hands to updates. It is null
    // until that factory runs, and buttonWaitsForTheUpdater uses it right after the rig is built,
    // before any pane exists.
    FakeUpdater *updater = nullptr;
    std::unique_ptr<UpdateManager> updates;
    DiagnosticsPlatformRig platform;

    AboutRig()
    {
        // Builds the view model and services that makePane and the settings-window test
        // dereference, so it has to run before either of them.
        settings.make();
        // The sleep function comes from the manual clock, so the manager's waits pass only when a
        // test calls clock.advance. For example, the five seconds before "up to date" returns to
        // idle.
        updates = std::make_unique<UpdateManager>(
            [this](UpdaterDelegate &delegate) {
                auto made = std::make_unique<FakeUpdater>(delegate);
                updater = made.get();
                return made;
            },
            clock.sleepFunction());
    }

    // Shown at once, because the tests read the pane's visibility through isVisibleTo and order
    // the key caps by their on-screen positions.
    std::unique_ptr<AboutPane> makePane()
    {
        auto pane = std::make_unique<AboutPane>(*settings.viewModel, *updates,
                                                platform.services(settings, std::make_shared<NoFacts>(), &Logger::shared()));
        pane->show();
        return pane;
    }
};

// Gives "symbol | text" of the updateStatus row, or an empty string when the row is hidden in the
// pane, so one comparison checks both visibility and content. The pane must have a child named
// updateStatus, because the result of findChild is not checked.
QString shownStatus(const AboutPane &pane)
{
    auto *status = pane.findChild<SymbolRow *>(QStringLiteral("updateStatus"));
    return status->isVisibleTo(&pane) ? status->symbol() + QStringLiteral(" | ") + status->text() : QString();
}

} // namespace

class TestAboutPane : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { sharedLogSink(); }

    // Version and build are compared with appVersion() and buildNumber(), not with fixed strings,
    // so the test holds for any build.
    void applicationValues()
    {
        AboutRig rig;
        auto pane = rig.makePane();
        QCOMPARE(pane->findChild<QLabel *>(QStringLiteral("name"))->text(), QStringLiteral("Quillora"));
        QCOMPARE(pane->findChild<QLabel *>(QStringLiteral("version"))->text(), appVersion());
        QCOMPARE(pane->findChild<QLabel *>(QStringLiteral("build"))->text(), buildNumber());
        auto *credits = pane->findChild<QLabel *>(QStringLiteral("creditsLink"));
        QCOMPARE(credits->text(), QStringLiteral("<a href=\"https://openai.com\">openai.com</a>"));
        QVERIFY(pane->findChild<DiagnosticsView *>());
    }

    void updateStatusFollowsTheChecks()
    {
        AboutRig rig;
        auto pane = rig.makePane();
        auto *button = pane->findChild<SpinnerButton *>(QStringLiteral("checkForUpdates"));
        auto *status = pane->findChild<SymbolRow *>(QStringLiteral("updateStatus"));

        // Idle: the button alone.
        QCOMPARE(shownStatus(*pane), QString());
        QCOMPARE(button->text(), QStringLiteral("Check for Updates"));
        QVERIFY(button->isEnabled());
        QVERIFY(!button->isBusy());

        // One click counts as exactly one user check on the fake. While the check is open, the
        // status line stays hidden and the busy button refuses more clicks.
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(rig.updater->userChecks, 1);
        QCOMPARE(shownStatus(*pane), QString());
        QCOMPARE(button->text(), QStringLiteral("Checking..."));
        QVERIFY(button->isBusy());
        QVERIFY(!button->isEnabled());

        // The delegate calls stand in for the updater's answers. QTRY is used because the row may
        // change only after queued events are handled.
        rig.updater->delegate.noUpdateFound();
        QTRY_COMPARE(shownStatus(*pane), QStringLiteral("checkmark.circle.fill | You're up to date!"));
        QCOMPARE(status->iconTone(), Tone::Green);
        QCOMPARE(status->textTone(), Tone::Green);
        QCOMPARE(button->text(), QStringLiteral("Check for Updates"));
        QVERIFY(!button->isBusy());
        QVERIFY(button->isEnabled());

        // "Up to date" goes back to idle after a while, and the line goes with it.
        rig.clock.advance(5s);
        QTRY_COMPARE(shownStatus(*pane), QString());

        QTest::mouseClick(button, Qt::LeftButton);
        rig.updater->delegate.updateFound(UpdateItem{QStringLiteral("2.0"), QStringLiteral("2.0 (7)"),
                                                     QUrl(QStringLiteral("https://example.invalid/download"))});
        QTRY_COMPARE(shownStatus(*pane), QStringLiteral("arrow.down.circle.fill | Version 2.0 (7) is available"));
        QCOMPARE(status->iconTone(), Tone::Blue);
        QCOMPARE(status->textTone(), Tone::Primary);

        QTest::mouseClick(button, Qt::LeftButton);
        // Twelve copies of the sentence make a message long enough that the two-line cap on the
        // row's text has to take effect.
        const QString longMessage = QStringLiteral("The update feed could not be read. ").repeated(12);
        rig.updater->delegate.abortedWithError(longMessage);
        QTRY_COMPARE(shownStatus(*pane), QStringLiteral("exclamationmark.triangle.fill | ") + longMessage);
        QCOMPARE(status->iconTone(), Tone::Orange);
        QCOMPARE(status->textTone(), Tone::Secondary);
        // Cut after the second line.
        const int lineSpacing = status->findChildren<QLabel *>().last()->fontMetrics().lineSpacing();
        QCOMPARE(status->maximumTextHeight(), 2 * lineSpacing);
        QVERIFY(status->height() <= 2 * lineSpacing + 16);
    }

    // The pane is built anew on each switch; the save dialog it opened is the window's, and
    // the next showing's diagnostics read that export.
    void diagnosticsExportOutlivesThePane()
    {
        AboutRig rig;
        SettingsWindow::PaneFactories panes;
        // The General pane is a plain label, so switching to it replaces the About pane with
        // something unrelated.
        panes[SettingsTab::General] = [](QWidget *parent, const SettingsWindow::NavigateToTab &) -> QWidget * {
            return new QLabel(QStringLiteral("General stand-in"), parent);
        };
        panes[SettingsTab::About] = [&rig](QWidget *parent, const SettingsWindow::NavigateToTab &) -> QWidget * {
            return new AboutPane(*rig.settings.viewModel, *rig.updates,
                                 rig.platform.services(rig.settings, std::make_shared<NoFacts>(), &Logger::shared()),
                                 parent);
        };
        SettingsWindow window(panes, SettingsTab::About);
        window.show();
        // A lambda rather than a stored pointer, because each selectTab builds a new pane and the
        // old DiagnosticsView goes with it.
        const auto diagnostics = [&] { return window.currentPane()->findChild<DiagnosticsView *>(); };
        diagnostics()->findChild<QPushButton *>(QStringLiteral("exportFullLog"))->click();
        QTRY_VERIFY(diagnostics()->saveDialog());
        QFileDialog *dialog = diagnostics()->saveDialog();
        // The dialog's parent is the window, not the pane, which is what lets it survive the pane
        // being rebuilt below.
        QCOMPARE(dialog->parentWidget(), &window);

        window.selectTab(SettingsTab::General);
        window.selectTab(SettingsTab::About);
        // The freshly built pane picks up the export still in progress: same dialog, busy state,
        // and "Saving..." on its button.
        QVERIFY(diagnostics()->isExporting());
        QCOMPARE(diagnostics()->saveDialog(), dialog);
        QCOMPARE(diagnostics()->findChild<QPushButton *>(QStringLiteral("exportFullLog"))->text(),
                 QStringLiteral("Saving..."));
        // Rejecting the open dialog is what ends the export. QTRY waits for the new pane to
        // notice.
        dialog->reject();
        QTRY_VERIFY(!diagnostics()->isExporting());
    }

    void buttonWaitsForTheUpdater()
    {
        AboutRig rig;
        // Set before the pane is made, so the pane's first look already reflects an updater that
        // may not check. The state is still idle, yet the button is disabled and keeps its idle
        // text.
        rig.updater->mayCheck = false;
        auto pane = rig.makePane();
        auto *button = pane->findChild<SpinnerButton *>(QStringLiteral("checkForUpdates"));
        QCOMPARE(rig.updates->checkState(), UpdateCheckState::idle());
        QVERIFY(!button->isEnabled());
        QCOMPARE(button->text(), QStringLiteral("Check for Updates"));
    }

    void shortcutsNameThisKeyboardsKeys_data()
    {
        // The rows list the caps from top to bottom. A blank fnKeySym gives the same caps as an
        // absent one, and only the Super_L row changes the third cap to name the other side's key.
        QTest::addColumn<QVariant>("fnKeySym"); // invalid: not set
        QTest::addColumn<QStringList>("keys");
        const QStringList rightControl{"Right Ctrl", "Alt + Right Ctrl", "Super while recording",
                                       "Right Ctrl + Left Ctrl"};
        QTest::newRow("default") << QVariant() << rightControl;
        QTest::newRow("blank") << QVariant(QStringLiteral("  ")) << rightControl;
        QTest::newRow("Menu") << QVariant(QStringLiteral("Menu"))
                              << QStringList{"Menu", "Alt + Menu", "Super while recording", "Menu + Ctrl"};
        QTest::newRow("Right Alt") << QVariant(QStringLiteral("Alt_R"))
                                   << QStringList{"Right Alt", "Left Alt + Right Alt", "Super while recording",
                                                  "Right Alt + Ctrl"};
        QTest::newRow("Left Super") << QVariant(QStringLiteral("Super_L"))
                                    << QStringList{"Left Super", "Alt + Left Super", "Right Super while recording",
                                                   "Left Super + Ctrl"};
    }

    void shortcutsNameThisKeyboardsKeys()
    {
        QFETCH(QVariant, fnKeySym);
        QFETCH(QStringList, keys);
        AboutRig rig;
        // The default row leaves the setting absent rather than storing an invalid value.
        if (fnKeySym.isValid())
            rig.settings.defaults().setValue(QStringLiteral("fnKeySym"), fnKeySym);
        auto pane = rig.makePane();
        QStringList caps;
        QList<QLabel *> found = pane->findChildren<QLabel *>(QStringLiteral("keyCap"));
        // Sorted by global y, so the list follows the on-screen rows and not the order of the
        // children. This relies on the pane having been shown by makePane.
        std::sort(found.begin(), found.end(),
                  [](QLabel *a, QLabel *b) { return a->mapToGlobal(QPoint()).y() < b->mapToGlobal(QPoint()).y(); });
        for (QLabel *cap : found)
            caps << cap->text();
        QCOMPARE(caps, keys);
        const auto shortcuts = pane->shortcuts();
        QCOMPARE(shortcuts.at(0).second, QStringLiteral("Hold to record, release to transcribe"));
        // The hands-free text names the first cap. For example, in the "Menu" row it reads "tap
        // Menu to stop".
        QCOMPARE(shortcuts.at(1).second, QStringLiteral("Hands-free mode (tap %1 to stop)").arg(keys.at(0)));
        QCOMPARE(shortcuts.at(2).second, QStringLiteral("Toggle transcribe-only (no translation)"));
        QCOMPARE(shortcuts.at(3).second, QStringLiteral("Open text translation popup"));
    }
};

QTEST_MAIN(TestAboutPane)
#include "tst_aboutpane.moc"
