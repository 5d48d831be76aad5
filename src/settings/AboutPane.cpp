/*
 * Builds the settings pane that shows the program's name, version and build, an update check, the
 * keyboard shortcuts and the credits, and embeds the diagnostics view. The constructor adds the
 * form's sections in the order they appear on screen. buildShortcuts adds its section between
 * updates and diagnostics and keeps the list it shows in m_shortcuts. Update state flows one way:
 * the button asks UpdateManager to check, and refreshUpdates redraws the status row and the button
 * from checkState() whenever the manager signals a change and each time the pane is shown.
 */
#include "settings/AboutPane.h"

#include "foundation/UserDefaults.h"
#include "platform/linux/x11/X11ModifierKeySource.h"
#include "services/app/BundleVersion.h"
#include "services/app/UpdateManager.h"
#include "settings/FormSection.h"
#include "settings/GroupedForm.h"
#include "settings/PaneStyle.h"
#include "settings/SpinnerButton.h"
#include "settings/SymbolRow.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace quillora {

namespace {
using Tone = PaneStyle::Tone;
using Kind = UpdateCheckState::Kind;

// How a key cap names an X keysym: "Control_R" reads "Right Ctrl", "Menu" stays "Menu".
QString keyCapName(const QString &keysym)
{
    // The third-level shift keysym has no _L/_R form, so it gets its cap name directly, before the
    // side handling below.
    if (keysym == QLatin1String("ISO_Level3_Shift"))
        return QStringLiteral("AltGr");
    QString base = keysym;
    QString side;
    // Only a trailing _R or _L marks a side, and the last character alone picks which. Example:
    // "Super_L" gives side "Left " and base "Super", so "Left Super". "Caps_Lock" has no side and
    // becomes "Caps Lock".
    if (keysym.endsWith(QLatin1String("_R")) || keysym.endsWith(QLatin1String("_L"))) {
        side = keysym.endsWith(QLatin1Char('R')) ? QStringLiteral("Right ") : QStringLiteral("Left ");
        base.chop(2);
    }
    if (base == QLatin1String("Control"))
        base = QStringLiteral("Ctrl");
    // Any remaining underscores become spaces. replace changes base in place, and the result is
    // joined to the side prefix.
    return side + base.replace(QLatin1Char('_'), QLatin1Char(' '));
}

// A modifier's name on the key cap. While one of its keys plays Fn, only the other one
// counts as that modifier, so the cap names that side.
QString modifierName(const QString &keysymBase, const QString &shown, const QString &fnKeySym)
{
    // Example: with Fn on "Control_R", the Ctrl modifier reads "Left Ctrl"; with Fn on "Alt_L",
    // Alt reads "Right Alt". A Fn key of another family leaves the name bare.
    if (fnKeySym == keysymBase + QLatin1String("_R"))
        return QStringLiteral("Left ") + shown;
    if (fnKeySym == keysymBase + QLatin1String("_L"))
        return QStringLiteral("Right ") + shown;
    return shown;
}

// One shortcut line: a rounded key cap in the bold fixed-width caption font, then its description,
// which takes the remaining width and wraps.
QWidget *shortcutRow(const QString &key, const QString &description, QWidget *parent)
{
    auto *row = new QWidget(parent);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    auto *cap = new QLabel(key, row);
    cap->setObjectName(QStringLiteral("keyCap"));
    QFont capFont = PaneStyle::caption(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    capFont.setWeight(QFont::DemiBold);
    cap->setFont(capFont);
    cap->setContentsMargins(8, 4, 8, 4);
    // The cap's background is the secondary tone at 20% opacity; HexArgb keeps that alpha in the
    // color name the style sheet receives.
    QColor capBackground = PaneStyle::color(Tone::Secondary, cap->palette());
    capBackground.setAlphaF(0.2f);
    cap->setStyleSheet(QStringLiteral("QLabel#keyCap { background-color: %1; border-radius: 4px; }")
                           .arg(capBackground.name(QColor::HexArgb)));
    auto *text = new QLabel(description, row);
    text->setFont(PaneStyle::subheadline(text->font()));
    text->setWordWrap(true);
    PaneStyle::setTone(text, Tone::Secondary);
    // Both are aligned to the top, so the cap stays level with the first line when the description
    // wraps; only the description stretches.
    layout->addWidget(cap, 0, Qt::AlignTop);
    layout->addWidget(text, 1, Qt::AlignTop);
    return row;
}
} // namespace

QUrl AboutPane::openAIHome()
{
    return QUrl(QStringLiteral("https://openai.com"));
}

AboutPane::AboutPane(SettingsViewModel &viewModel, UpdateManager &updateManager, DiagnosticsView::Services diagnostics,
                     QWidget *parent)
    : QWidget(parent), m_updateManager(updateManager)
{
    GroupedForm *form = GroupedForm::filling(this);

    auto *application = form->addSection(QStringLiteral("Application"));
    application->setObjectName(QStringLiteral("applicationSection"));
    // Each value's object name is its label in lower case ("name", "version", "build"), and its
    // text can be selected with the mouse for copying.
    const std::pair<QString, QString> facts[] = {{QStringLiteral("Name"), QStringLiteral("Quillora")},
                                                 {QStringLiteral("Version"), appVersion()},
                                                 {QStringLiteral("Build"), buildNumber()}};
    for (const auto &[label, value] : facts) {
        auto *valueLabel = new QLabel(value, application);
        valueLabel->setObjectName(label.toLower());
        valueLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
        PaneStyle::setTone(valueLabel, Tone::Secondary);
        application->addLabelledRow(label, valueLabel);
    }

    auto *updates = form->addSection(QStringLiteral("Updates"));
    // The status row and the button get their content and state only from refreshUpdates, which
    // first runs at the end of the constructor.
    m_updateStatus = new SymbolRow(updates);
    m_updateStatus->setObjectName(QStringLiteral("updateStatus"));
    m_updateStatus->setSpacing(8);
    updates->addRow(m_updateStatus);
    m_updateButton = new SpinnerButton(QStringLiteral("Check for Updates"), updates);
    m_updateButton->setObjectName(QStringLiteral("checkForUpdates"));
    connect(m_updateButton, &QPushButton::clicked, this, [this] { m_updateManager.checkForUpdates(); });
    auto *buttonRow = new QHBoxLayout;
    buttonRow->addWidget(m_updateButton);
    buttonRow->addStretch(1);
    updates->addRow(buttonRow);

    // The Fn keysym is read here, before diagnostics is moved into the view below. An unset, empty
    // or whitespace-only setting falls back to the default keysym.
    const QString fnKeySym
        = diagnostics.defaults->stringValue(X11ModifierKeySource::fnKeySymSettingKey()).value_or(QString()).trimmed();
    buildShortcuts(form, fnKeySym.isEmpty() ? X11ModifierKeySource::defaultFnKeySym() : fnKeySym);

    auto *diagnosticsSection = form->addSection(QStringLiteral("Diagnostics"));
    auto *diagnosticsView = new DiagnosticsView(viewModel, std::move(diagnostics), diagnosticsSection);
    diagnosticsView->setObjectName(QStringLiteral("diagnostics"));
    diagnosticsSection->addRow(diagnosticsView);

    auto *credits = form->addSection(QStringLiteral("Credits"));
    auto *powered = new QLabel(QStringLiteral("Powered by OpenAI"), credits);
    powered->setFont(PaneStyle::subheadline(powered->font()));
    PaneStyle::setTone(powered, Tone::Secondary);
    credits->addRow(powered);
    // The link's address and its shown host are both HTML-escaped for the rich-text label, and
    // setOpenExternalLinks lets a click open it with no handler here.
    const QUrl home = openAIHome();
    auto *link = new QLabel(QStringLiteral("<a href=\"%1\">%2</a>")
                                .arg(home.toString(QUrl::FullyEncoded).toHtmlEscaped(), home.host().toHtmlEscaped()),
                            credits);
    link->setObjectName(QStringLiteral("creditsLink"));
    link->setFont(PaneStyle::subheadline(link->font()));
    link->setOpenExternalLinks(true);
    credits->addRow(link);

    // This is connected before the first refresh, so the pane starts from the manager's current
    // state and follows every change after it.
    connect(&m_updateManager, &UpdateManager::checkStateChanged, this, [this] { refreshUpdates(); });
    refreshUpdates();
}

void AboutPane::buildShortcuts(GroupedForm *form, const QString &fnKeySym)
{
    // Worked example: with Fn on "Control_R" the caps read "Right Ctrl", "Alt + Right Ctrl",
    // "Super while recording" and "Right Ctrl + Left Ctrl", so a Ctrl shortcut never names the key
    // that plays Fn.
    const QString fn = keyCapName(fnKeySym);
    const QString alt = modifierName(QStringLiteral("Alt"), QStringLiteral("Alt"), fnKeySym);
    const QString super = modifierName(QStringLiteral("Super"), QStringLiteral("Super"), fnKeySym);
    const QString ctrl = modifierName(QStringLiteral("Control"), QStringLiteral("Ctrl"), fnKeySym);
    // The list keeps the order of the rows below and is what shortcuts() returns.
    m_shortcuts = {
        {fn, QStringLiteral("Hold to record, release to transcribe")},
        {alt + QStringLiteral(" + ") + fn, QStringLiteral("Hands-free mode (tap %1 to stop)").arg(fn)},
        {super + QStringLiteral(" while recording"), QStringLiteral("Toggle transcribe-only (no translation)")},
        {fn + QStringLiteral(" + ") + ctrl, QStringLiteral("Open text translation popup")},
    };
    auto *section = form->addSection(QStringLiteral("Keyboard Shortcuts"));
    section->setObjectName(QStringLiteral("shortcutsSection"));
    for (const auto &[key, description] : m_shortcuts)
        section->addRow(shortcutRow(key, description, section));
}

void AboutPane::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Whether a check may start is the updater's to say, and it says nothing when it changes.
    refreshUpdates();
}

void AboutPane::refreshUpdates()
{
    // Status and button are both set from this one read of the state, so they agree.
    const UpdateCheckState state = m_updateManager.checkState();
    const bool checking = state.kind() == Kind::Checking;
    // The status row shows only a result: up to date, available or error. While idle or checking
    // it is hidden and keeps its last content.
    m_updateStatus->setVisible(state.kind() != Kind::Idle && !checking);
    switch (state.kind()) {
    case Kind::UpToDate:
        m_updateStatus->set(QStringLiteral("checkmark.circle.fill"), QStringLiteral("You're up to date!"), Tone::Green,
                            Tone::Green);
        break;
    case Kind::Available:
        m_updateStatus->set(QStringLiteral("arrow.down.circle.fill"),
                            QStringLiteral("Version ") + state.version() + QStringLiteral(" is available"), Tone::Blue,
                            Tone::Primary);
        break;
    case Kind::Error:
        m_updateStatus->set(QStringLiteral("exclamationmark.triangle.fill"), state.message(), Tone::Orange,
                            Tone::Secondary);
        break;
    case Kind::Idle:
    case Kind::Checking:
        break;
    }
    // An error's message wraps and is cut after its second line; the other lines are short.
    m_updateStatus->setWrapping(state.kind() == Kind::Error, 2);
    // Medium weight is for the short success and availability lines, and normal weight for an
    // error's longer text.
    m_updateStatus->setTextWeight(state.kind() == Kind::Error ? QFont::Normal : QFont::Medium);

    m_updateButton->setBusy(checking);
    m_updateButton->setText(checking ? QStringLiteral("Checking...") : QStringLiteral("Check for Updates"));
    // The button is enabled only when no check runs and the updater's controller allows one.
    m_updateButton->setEnabled(!checking && m_updateManager.controller().canCheckForUpdates());
}

} // namespace quillora
