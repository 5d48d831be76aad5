// The whole settings window with every pane, laid out and drawn in the Fusion style in a light
// and a dark palette, as its user sees it: every card under its bold header, every button's
// label with the same room on both sides, and every label on a button or the selected sidebar
// row readable against the fill as drawn.
#include "services/app/UpdateManager.h"
#include "services/logging/Logger.h"
#include "settings/LinuxSystemFacts.h"
#include "settings/SettingsPanes.h"
#include "settings/SettingsWindow.h"
#include "settings/SidebarItem.h"
#include "settings/SpinnerButton.h"

#include "DarkPalette.h"
#include "DiagnosticsPlatformRig.h"
#include "DrawnContrast.h"
#include "FakeUpdater.h"
#include "MemoryLogSink.h"
#include "PaneInspection.h"
#include "SettingsPaneRig.h"
#include "TaskOutcome.h"

#include <QApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QStyle>
#include <QStyleFactory>
#include <QTest>

using namespace quillora;
using namespace quillora::test;

Q_DECLARE_METATYPE(quillora::SettingsTab)

namespace {

// The room a button with a short label gets from the style's least width ("Sign Out" has 14
// pixels a side in Fusion): a long label is not to have less.
constexpr int LeastSideRoom = 10;

QString token(const QString &email)
{
    const auto piece = [](const QByteArray &bytes) {
        return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    };
    return piece(R"({"alg":"none"})") + QLatin1Char('.')
           + piece(QJsonDocument(QJsonObject{{"email", email}}).toJson(QJsonDocument::Compact)) + QStringLiteral(".x");
}

// Every pane over the real view model, session and engine manager; fakes for the platform
// and the updater.
struct WholeWindow {
    SettingsPaneRig rig;
    FakeUpdater *updater = nullptr;
    std::unique_ptr<UpdateManager> updates;
    DiagnosticsPlatformRig platform;
    std::unique_ptr<SettingsWindow> window;

    explicit WholeWindow(bool keyStored)
    {
        if (keyStored)
            rig.store->items.insert({KeychainService::service(), KeychainService::account()}, "sk-proj-4f9a2c1e7b");
        rig.make();
        updates = std::make_unique<UpdateManager>([this](UpdaterDelegate &delegate) {
            auto made = std::make_unique<FakeUpdater>(delegate);
            updater = made.get();
            return made;
        });
        platform.keyboard.startMonitoring();
        const auto panes = SettingsPanes::makeAll(
            *rig.viewModel, *rig.engineManager, *rig.session, *updates, HistoryService(*rig.defaults), [this] {
                return platform.services(rig.engineManager.get(), rig.store, rig.defaults.get(),
                                         std::make_shared<LinuxSystemFacts>(), &Logger::shared());
            });
        window = std::make_unique<SettingsWindow>(panes);
        window->show();
    }

    bool select(SettingsTab tab)
    {
        window->selectTab(tab);
        return QTest::qWaitFor([&] { return window->currentPane() && window->currentPane()->isVisible(); });
    }
};

// The width of what the style lays out on a button: the icon, its gap and the text.
int labelWidth(const QPushButton *button)
{
    int width = button->fontMetrics().horizontalAdvance(button->text());
    if (!button->icon().isNull())
        width += button->iconSize().width() + 4;
    return width;
}

QList<QPushButton *> shownButtons(QWidget *root)
{
    QList<QPushButton *> buttons;
    for (QPushButton *button : shown<QPushButton>(root)) {
        // The feature rows are flat buttons with labels of their own.
        if (!button->isFlat() && !button->text().isEmpty())
            buttons.append(button);
    }
    return buttons;
}

} // namespace

class TestSettingsLook : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        sharedLogSink();
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    }

    void panes_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<SettingsTab>("tab");
        QTest::addColumn<QString>("state");
        QTest::addColumn<QStringList>("buttons"); // the labels of the buttons that show
        struct State {
            const char *name;
            SettingsTab tab;
            QStringList buttons;
        };
        const State states[] = {
            {"signed out", SettingsTab::Account, {"Sign In"}},
            {"signed in", SettingsTab::Account, {"Manage Account", "Sign Out"}},
            {"general", SettingsTab::General, {}},
            {"transcription", SettingsTab::Transcription, {"On-Device", "Cloud"}},
            {"translation", SettingsTab::Translation, {}},
            {"key typed", SettingsTab::ApiKeys, {"Save Key"}},
            {"key stored", SettingsTab::ApiKeys, {"Test Connection", "Delete Key"}},
            {"privacy", SettingsTab::Privacy, {"Clear All History"}},
            {"about", SettingsTab::About, {"Check for Updates", "Copy Summary", "Export Full Log"}},
        };
        for (const bool dark : {false, true}) {
            for (const State &each : states) {
                QTest::addRow("%s, %s", dark ? "dark" : "light", each.name)
                    << dark << each.tab << QString::fromLatin1(each.name) << each.buttons;
            }
        }
    }

    void panes()
    {
        QFETCH(bool, dark);
        QFETCH(SettingsTab, tab);
        QFETCH(QString, state);
        QFETCH(QStringList, buttons);
        const auto palette = useDarkPalette(dark);

        WholeWindow whole(state == QLatin1String("key stored"));
        if (state == QLatin1String("signed in"))
            quillora::test::await(whole.rig.session->storeTokens(token(QStringLiteral("ada@example.com")), QStringLiteral("r")));
        QVERIFY(QTest::qWaitForWindowExposed(whole.window.get()));
        QVERIFY(whole.select(tab));
        QWidget *pane = whole.window->currentPane();
        if (state == QLatin1String("key typed")) {
            auto *field = pane->findChild<QLineEdit *>(QStringLiteral("apiKeyField"));
            QTest::keyClicks(field, QStringLiteral("sk-proj-new"));
        }
        if (state == QLatin1String("key stored"))
            QTRY_VERIFY(shownButton(pane, QStringLiteral("Delete Key")));
        QCoreApplication::processEvents();

        // Every card under its header, in bold.
        const QList<FormSection *> sections = shown<FormSection>(pane);
        QVERIFY(!sections.isEmpty());
        for (FormSection *section : sections) {
            QVERIFY2(!section->header().isEmpty(), "a card without its header");
            // The section's own label, above its card (a row may carry the same words).
            QLabel *header = nullptr;
            for (QLabel *label : shown<QLabel>(section)) {
                if (!header && label->text() == section->header())
                    header = label;
            }
            QVERIFY(header);
            QVERIFY(header->font().weight() >= QFont::DemiBold);
        }

        QStringList shownTexts;
        for (QPushButton *button : shownButtons(pane))
            shownTexts << button->text();
        QCOMPARE(shownTexts, buttons);
        for (QPushButton *button : shownButtons(pane)) {
            // As laid out: the label with its room on both sides.
            const int room = (button->width() - labelWidth(button)) / 2;
            QVERIFY2(room >= LeastSideRoom, qPrintable(QStringLiteral("\"%1\": %2 px a side, %3 px wide")
                                                            .arg(button->text())
                                                            .arg(room)
                                                            .arg(button->width())));
            if (!button->isEnabled())
                continue;
            // As drawn: the label against the fill beside it.
            const std::optional<DrawnContrast> text = drawnLabelContrast(button);
            QVERIFY2(text, qPrintable(button->text()));
            QVERIFY2(text->ratio >= SettingsStyle::TextContrast,
                     qPrintable(QStringLiteral("\"%1\": %2").arg(button->text(), text->describe())));
            if (!button->icon().isNull()) {
                const std::optional<DrawnContrast> icon = drawnIconContrast(button);
                QVERIFY2(icon, qPrintable(button->text()));
                QVERIFY2(icon->ratio >= SettingsStyle::IconContrast,
                         qPrintable(QStringLiteral("icon of \"%1\": %2").arg(button->text(), icon->describe())));
            }
        }

        // The selected row of the sidebar.
        for (SidebarItem *item : whole.window->sidebarItems()) {
            if (!item->isSelected())
                continue;
            const std::optional<DrawnContrast> text = drawnLabelContrast(item);
            QVERIFY(text);
            QVERIFY2(text->ratio >= SettingsStyle::TextContrast,
                     qPrintable(QStringLiteral("row \"%1\": %2").arg(item->text(), text->describe())));
        }
    }

    // A busy main action shows a spinner; it reads as an icon must, whether the button takes
    // clicks meanwhile or not.
    void busySpinnerReadsOnTheFill_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<bool>("enabled");
        for (const bool dark : {false, true}) {
            QTest::addRow("%s, enabled", dark ? "dark" : "light") << dark << true;
            QTest::addRow("%s, disabled", dark ? "dark" : "light") << dark << false;
        }
    }
    void busySpinnerReadsOnTheFill()
    {
        QFETCH(bool, dark);
        QFETCH(bool, enabled);
        const auto palette = useDarkPalette(dark);
        QWidget window;
        auto *button = new SpinnerButton(QStringLiteral("Saving..."), &window);
        SettingsStyle::makeProminent(button);
        button->setBusy(true);
        button->setEnabled(enabled);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const std::optional<DrawnContrast> icon = drawnIconContrast(button);
        QVERIFY(icon);
        QVERIFY2(icon->ratio >= SettingsStyle::IconContrast, qPrintable(icon->describe()));
        if (enabled) {
            const std::optional<DrawnContrast> text = drawnLabelContrast(button);
            QVERIFY2(text->ratio >= SettingsStyle::TextContrast, qPrintable(text->describe()));
        }
    }
};

QTEST_MAIN(TestSettingsLook)
#include "tst_settingslook.moc"
