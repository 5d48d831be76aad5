/*
 * Tests a settings window that shows one pane at a time beside a sidebar of rows, built from a map
 * of pane factories keyed by SettingsTab. Each test gets a fresh SettingsPaneRig from init, and
 * allPanes builds the real panes from it plus LinkPage pages for the API keys, privacy and about
 * tabs. The namespace helpers read the sidebar rows and find top-level SettingsWindow objects, so
 * tests can check selection and window count. Replaced panes and closed windows disappear only
 * when deferred-delete events are flushed, so tests flush them before checking deletion through
 * QPointer.
 */
#include "services/app/BundleVersion.h"
#include "settings/AccountPane.h"
#include "settings/GeneralPane.h"
#include "settings/SettingsPanes.h"
#include "settings/SettingsWindow.h"
#include "settings/SettingsWindowController.h"
#include "settings/SidebarItem.h"
#include "settings/TranscriptionPane.h"
#include "settings/TranslationPane.h"

#include "PaneInspection.h"
#include "SettingsPaneRig.h"

#include <QApplication>
#include <QFrame>
#include <QGroupBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

using namespace quillora;
using namespace quillora::test;

// Registers SettingsTab with the meta-type system so it can be used as a QTest data column and
// read back with QFETCH.
Q_DECLARE_METATYPE(quillora::SettingsTab)

namespace {
// Row texts in the order sidebarItems returns them; tests compare this list against the expected
// sidebar order.
QStringList rowTitles(const SettingsWindow &window)
{
    QStringList titles;
    for (SidebarItem *item : window.sidebarItems())
        titles << item->text();
    return titles;
}

// Texts of the selected rows only; tests expect exactly one, so both an empty list and two
// highlighted rows fail the comparison.
QStringList highlighted(const SettingsWindow &window)
{
    QStringList titles;
    for (SidebarItem *item : window.sidebarItems()) {
        if (item->isSelected())
            titles << item->text();
    }
    return titles;
}

// First row whose tab matches, or nullptr when the tab has no row; callers click the result
// directly, so they only pass tabs that have a factory.
SidebarItem *row(const SettingsWindow &window, SettingsTab tab)
{
    for (SidebarItem *item : window.sidebarItems()) {
        if (item->tab() == tab)
            return item;
    }
    return nullptr;
}

// Scans every top-level widget and keeps the SettingsWindow ones, which lets tests check that the
// controller never leaves more than one open.
QList<SettingsWindow *> settingsWindows()
{
    QList<SettingsWindow *> windows;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *window = qobject_cast<SettingsWindow *>(widget))
            windows << window;
    }
    return windows;
}

void runDeferredDeletes()
{
    // Delivers only the posted DeferredDelete events, for all receivers, so objects passed to
    // deleteLater are destroyed now without spinning an event loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}
} // namespace

// The panes another part of the program brings (API keys, privacy, about) stand in here as a
// page with buttons that switch panes through the hook the window hands them, as the API keys
// pane's feature rows do.
class LinkPage final : public QWidget {
    Q_OBJECT
public:
    // Each lambda copies navigate, so the buttons still reach the window after the constructor's
    // reference is gone.
    LinkPage(const SettingsWindow::NavigateToTab &navigate, QWidget *parent) : QWidget(parent)
    {
        auto *toTranslation = new QPushButton(QStringLiteral("Dictation Translation"), this);
        auto *toTranscription = new QPushButton(QStringLiteral("Cloud Transcription"), this);
        // Moved 40 px down so the two buttons do not overlap and each can be found and clicked on
        // its own.
        toTranscription->move(0, 40);
        connect(toTranslation, &QPushButton::clicked, this, [navigate] { navigate(SettingsTab::Translation); });
        connect(toTranscription, &QPushButton::clicked, this, [navigate] { navigate(SettingsTab::Transcription); });
    }
};

class TestSettingsWindow : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        // A new rig per test keeps state from leaking between tests; make() must run first because
        // allPanes dereferences the rig's view model, engine manager and session.
        m_rig = std::make_unique<SettingsPaneRig>();
        m_rig->make();
    }
    void cleanup()
    {
        // Deletes windows the controller tests leave open before the rig is reset, so no pane
        // outlives the rig objects it was built from.
        for (SettingsWindow *window : settingsWindows())
            delete window;
        m_rig.reset();
    }

    void sidebarListsThePanesInOrder()
    {
        SettingsWindow window(allPanes());
        QCOMPARE(rowTitles(window), (QStringList{"Account", "General", "Transcription", "Translation", "API Keys",
                                                 "Privacy", "About"}));
        QCOMPARE(window.windowTitle(), QStringLiteral("Quillora Settings"));
    }

    // Until every pane is there, only the panes that are get a row; none is empty.
    void tabsWithoutAPaneHaveNoRow()
    {
        // Only the four panes SettingsPanes::make supplies, so the three other tabs have no
        // factory.
        SettingsWindow window(SettingsPanes::make(*m_rig->viewModel, *m_rig->engineManager, *m_rig->session));
        QCOMPARE(rowTitles(window), (QStringList{"Account", "General", "Transcription", "Translation"}));
        // Selecting a tab without a pane is ignored: the window stays on Account, the default when
        // no initial tab is given.
        window.selectTab(SettingsTab::About);
        QCOMPARE(window.selectedTab(), SettingsTab::Account);
        QVERIFY(qobject_cast<AccountPane *>(window.currentPane()));
    }

    void startsOnTheGivenPane_data()
    {
        QTest::addColumn<SettingsTab>("initial");
        QTest::addColumn<QString>("row");
        QTest::newRow("account") << SettingsTab::Account << "Account";
        QTest::newRow("translation") << SettingsTab::Translation << "Translation";
    }
    void startsOnTheGivenPane()
    {
        QFETCH(SettingsTab, initial);
        QFETCH(QString, row);
        // The second argument picks the starting pane; exactly its row must be highlighted.
        SettingsWindow window(allPanes(), initial);
        QCOMPARE(window.selectedTab(), initial);
        QCOMPARE(highlighted(window), QStringList{row});
        QVERIFY(window.currentPane());
    }

    void panesAndTheirObjects_data()
    {
        QTest::addColumn<SettingsTab>("tab");
        QTest::addColumn<QString>("paneClass");
        QTest::newRow("account") << SettingsTab::Account << AccountPane::staticMetaObject.className();
        QTest::newRow("general") << SettingsTab::General << GeneralPane::staticMetaObject.className();
        QTest::newRow("transcription") << SettingsTab::Transcription
                                       << TranscriptionPane::staticMetaObject.className();
        QTest::newRow("translation") << SettingsTab::Translation << TranslationPane::staticMetaObject.className();
    }
    void panesAndTheirObjects()
    {
        QFETCH(SettingsTab, tab);
        QFETCH(QString, paneClass);
        // Starting on About makes every data row's click a real switch rather than a reselect.
        SettingsWindow window(allPanes(), SettingsTab::About);
        row(window, tab)->click();
        QCOMPARE(window.selectedTab(), tab);
        QCOMPARE(QString::fromLatin1(window.currentPane()->metaObject()->className()), paneClass);
        // The highlighted row text must equal settingsTabTitle for the tab, so sidebar labels and
        // tab titles have to agree.
        QCOMPARE(highlighted(window), QStringList{settingsTabTitle(tab)});
    }

    // The panes draw their sections one way: the grouped form's cards, each with its header.
    void everyPaneDrawsTheOneSectionStyle_data()
    {
        QTest::addColumn<SettingsTab>("tab");
        QTest::addColumn<QStringList>("headers");
        QTest::newRow("account") << SettingsTab::Account << QStringList{"Account"};
        QTest::newRow("general") << SettingsTab::General << QStringList{"Output", "Preferences"};
        QTest::newRow("transcription") << SettingsTab::Transcription
                                       << QStringList{"Engine", "Model", "Spoken Language"};
        QTest::newRow("translation") << SettingsTab::Translation
                                     << QStringList{"Translation", "Target Language", "Personalized Translation"};
    }
    void everyPaneDrawsTheOneSectionStyle()
    {
        QFETCH(SettingsTab, tab);
        QFETCH(QStringList, headers);
        SettingsWindow window(allPanes(), tab);
        QWidget *pane = window.currentPane();
        // No pane may use QGroupBox; sections come only from FormSection.
        QVERIFY(pane->findChildren<QGroupBox *>().isEmpty());
        // Visible section headers, in order, must match the data row, e.g. Output then Preferences
        // for General.
        QCOMPARE(shownSections(pane), headers);
        for (FormSection *section : shown<FormSection>(pane)) {
            // Each section's card is a child QFrame named formCard that fills its background with
            // the Base palette role.
            auto *card = section->findChild<QFrame *>(QStringLiteral("formCard"));
            QVERIFY(card);
            QCOMPARE(card->backgroundRole(), QPalette::Base);
            QVERIFY(card->autoFillBackground());
        }
    }

    void clickingARowShowsItsPaneAnew()
    {
        SettingsWindow window(allPanes());
        // QPointer turns null when the pane is destroyed, which is how deletion is detected.
        QPointer<QWidget> account = window.currentPane();
        row(window, SettingsTab::General)->click();
        QVERIFY(qobject_cast<GeneralPane *>(window.currentPane()));
        QCOMPARE(highlighted(window), QStringList{"General"});
        // The old pane goes only once deferred deletes run, so the flush must come before the null
        // check.
        runDeferredDeletes();
        QVERIFY(!account);

        // The selected row again: nothing changes, the pane is not rebuilt.
        QPointer<QWidget> general = window.currentPane();
        // Clicking the already selected row must keep the same pane object alive.
        row(window, SettingsTab::General)->click();
        runDeferredDeletes();
        QCOMPARE(window.currentPane(), general.data());
        QVERIFY(general);

        // Back again: a new pane.
        row(window, SettingsTab::Account)->click();
        QVERIFY(qobject_cast<AccountPane *>(window.currentPane()));
        QVERIFY(window.currentPane() != account.data());
    }

    // A pane's links switch the sidebar highlight together with the content.
    void linksInsideAPaneSwitchPanes_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<SettingsTab>("target");
        QTest::addColumn<QString>("paneClass");
        QTest::newRow("to translation") << "Dictation Translation" << SettingsTab::Translation
                                        << TranslationPane::staticMetaObject.className();
        QTest::newRow("to transcription") << "Cloud Transcription" << SettingsTab::Transcription
                                          << TranscriptionPane::staticMetaObject.className();
    }
    void linksInsideAPaneSwitchPanes()
    {
        QFETCH(QString, link);
        QFETCH(SettingsTab, target);
        QFETCH(QString, paneClass);
        // Starts on a LinkPage so its buttons can call the window's navigate hook.
        SettingsWindow window(allPanes(), SettingsTab::ApiKeys);
        QPointer<QWidget> linking = window.currentPane();
        // Counts selectedTabChanged emissions; one link click must emit exactly once.
        QSignalSpy changes(&window, &SettingsWindow::selectedTabChanged);
        // The pane that asks is deleted only after its click handler has returned.
        shownButton(window.currentPane(), link)->click();
        QCOMPARE(window.selectedTab(), target);
        QCOMPARE(highlighted(window), QStringList{settingsTabTitle(target)});
        QCOMPARE(QString::fromLatin1(window.currentPane()->metaObject()->className()), paneClass);
        QCOMPARE(changes.size(), 1);
        runDeferredDeletes();
        // After the flush the pane whose button asked for the switch is gone.
        QVERIFY(!linking);
    }

    void sizesAndFooter()
    {
        SettingsWindow window(allPanes());
        window.show();
        // Waits until the window is exposed so sizes and geometry reflect the real layout.
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(window.size(), QSize(900, 650));
        // Equal minimum and maximum sizes mean the window cannot be resized from 900 by 650.
        QCOMPARE(window.minimumSize(), window.maximumSize());
        QWidget *sidebar = window.findChild<QWidget *>(QStringLiteral("settingsSidebar"));
        QWidget *content = window.findChild<QWidget *>(QStringLiteral("settingsContent"));
        QCOMPARE(sidebar->width(), 220);
        QVERIFY(content->width() >= 600);
        // The sidebar ends left of where the content area begins, so they do not overlap.
        QVERIFY(sidebar->geometry().right() < content->geometry().left());
        auto *version = window.findChild<QLabel *>(QStringLiteral("settingsVersion"));
        // The footer label text comes from appVersion with a "Version " prefix.
        QCOMPARE(version->text(), QStringLiteral("Version ") + appVersion());
        QVERIFY(shownLabel(&window, QStringLiteral("Quillora")));
        QVERIFY(shownLabel(&window, QStringLiteral("Voice to Text")));
        // Every row fits in the sidebar.
        for (SidebarItem *item : window.sidebarItems()) {
            QVERIFY(item->isVisible());
            // A row narrower than its size hint would clip its text.
            QVERIFY(item->width() >= item->sizeHint().width());
        }
    }

    // The menu's Settings entry twice: one window, brought forward, on the pane it shows.
    void showOrRaiseKeepsOneWindow()
    {
        SettingsWindowController controller(allPanes());
        SettingsWindow *first = controller.showOrRaise();
        QVERIFY(first);
        QVERIFY(first->isVisible());
        // A window the controller creates starts on the Account pane.
        QCOMPARE(first->selectedTab(), SettingsTab::Account);
        row(*first, SettingsTab::General)->click();

        SettingsWindow *second = controller.showOrRaise();
        // A second call returns the same window rather than creating another, keeping the pane the
        // user chose.
        QCOMPARE(second, first);
        QCOMPARE(settingsWindows().size(), 1);
        QCOMPARE(second->selectedTab(), SettingsTab::General);

        // Minimised, it comes back.
        first->showMinimized();
        QCOMPARE(controller.showOrRaise(), first);
        // Calling showOrRaise on a minimised window restores it.
        QVERIFY(!first->isMinimized());
        QCOMPARE(settingsWindows().size(), 1);
    }

    // Closing drops the window; the next use opens a new one, again on the account pane.
    void closedWindowIsReplaced()
    {
        SettingsWindowController controller(allPanes());
        QPointer<SettingsWindow> first = controller.showOrRaise();
        row(*first, SettingsTab::Translation)->click();
        // close() returning true means the close was accepted.
        QVERIFY(first->close());
        runDeferredDeletes();
        QVERIFY(!first);
        // Once the window is destroyed, the controller reports no window.
        QCOMPARE(controller.window(), nullptr);
        QCOMPARE(settingsWindows().size(), 0);

        SettingsWindow *next = controller.showOrRaise();
        QVERIFY(next);
        // The replacement is a new window, so it opens on Account, not on the Translation pane the
        // closed one showed.
        QCOMPARE(next->selectedTab(), SettingsTab::Account);
        QCOMPARE(settingsWindows().size(), 1);
    }

private:
    SettingsWindow::PaneFactories allPanes() const
    {
        // Starts from the four panes the program builds from the rig's objects.
        SettingsWindow::PaneFactories panes
            = SettingsPanes::make(*m_rig->viewModel, *m_rig->engineManager, *m_rig->session);
        for (SettingsTab tab : {SettingsTab::ApiKeys, SettingsTab::Privacy, SettingsTab::About}) {
            // Each factory receives the parent and the window's navigate hook and returns a new
            // LinkPage, so these tabs get rows and a pane with switching buttons.
            panes[tab] = [](QWidget *parent, const SettingsWindow::NavigateToTab &navigate) -> QWidget * {
                return new LinkPage(navigate, parent);
            };
        }
        return panes;
    }

    // Owned per test: created in init and destroyed in cleanup after the leftover windows.
    std::unique_ptr<SettingsPaneRig> m_rig;
};

// Expands to a main that creates the application object the widgets need and runs every private
// slot as a test.
QTEST_MAIN(TestSettingsWindow)
#include "tst_settingswindow.moc"
