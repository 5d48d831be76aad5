/*
 * Builds the account settings pane in two alternative states: a signed-out section inviting
 * sign-in, and, for a signed-in user, an account section and an actions section. The buttons call
 * SessionManager or the view model directly. What is shown follows only the view model: its
 * signed-in and e-mail signals both run showAccount, which picks the visible sections and sets the
 * address.
 */
#include "settings/AccountPane.h"

#include "services/account/SessionManager.h"
#include "services/net/ServiceEndpoints.h"
#include "settings/FormSection.h"
#include "settings/GroupedForm.h"
#include "settings/LineLimitedLabel.h"
#include "settings/PaddedButton.h"
#include "settings/SettingsStyle.h"
#include "viewmodels/SettingsViewModel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace quillora {

AccountPane::AccountPane(SettingsViewModel &viewModel, SessionManager &session, QWidget *parent)
    : QWidget(parent), m_viewModel(viewModel), m_session(session)
{
    GroupedForm *form = GroupedForm::filling(this);
    const QColor secondary = SettingsStyle::secondary(palette());

    // Two sections share the title "Account"; showAccount keeps exactly one of this and the
    // signed-in account section visible.
    m_signedOut = form->addSection(QStringLiteral("Account"));
    QVBoxLayout *signedOut = m_signedOut->rows();
    signedOut->setSpacing(16);
    signedOut->addWidget(SettingsStyle::secondaryLabel(QStringLiteral("Sign in to start using Quillora"),
                                                       SettingsStyle::subheadline(font()), m_signedOut));
    auto *signIn = new PaddedButton(QStringLiteral("Sign In"), m_signedOut);
    SettingsStyle::makeProminent(signIn);
    // The large control size.
    signIn->setMinimumHeight(signIn->sizeHint().height() + 8);
    // Besides the added height, a minimum width keeps the short label from producing a narrow
    // button.
    signIn->setMinimumWidth(120);
    signedOut->addWidget(signIn, 0, Qt::AlignLeft);
    auto *notice = new QHBoxLayout;
    notice->setSpacing(6);
    const QFont caption2 = SettingsStyle::caption2(font());
    // The info symbol is sized to the caption2 line height and centered beside the notice text,
    // which stretches to fill the row.
    notice->addWidget(SettingsStyle::symbolLabel(QStringLiteral("info.circle"), secondary,
                                                 QFontMetrics(caption2).height(), m_signedOut),
                      0, Qt::AlignVCenter);
    // The notice names the host of the account site, in the sentence redirectNotice builds.
    notice->addWidget(SettingsStyle::secondaryLabel(redirectNotice(ServiceEndpoints::accountSite().host()),
                                                    SettingsStyle::caption(font()), m_signedOut),
                      1, Qt::AlignVCenter);
    signedOut->addLayout(notice);

    m_accountSection = form->addSection(QStringLiteral("Account"));
    // A long address is cut in the middle, keeping its start and its domain; the tooltip
    // holds it whole.
    m_email = new LineLimitedLabel(1, m_accountSection, Qt::ElideMiddle);
    m_email->setObjectName(QStringLiteral("accountEmail"));
    m_email->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont emailFont = SettingsStyle::subheadline(font());
    emailFont.setWeight(QFont::Medium);
    m_email->setFont(emailFont);
    m_accountSection->rows()->addWidget(m_email);

    m_actionsSection = form->addSection(QStringLiteral("Actions"));
    auto *actions = new QHBoxLayout;
    actions->setSpacing(12);
    auto *manage = new PaddedButton(QStringLiteral("Manage Account"), m_actionsSection);
    auto *signOut = new PaddedButton(QStringLiteral("Sign Out"), m_actionsSection);
    actions->addWidget(manage);
    actions->addWidget(signOut);
    actions->addStretch(1);
    m_actionsSection->rows()->addLayout(actions);

    // Sign-in and sign-out go straight to the session. The pane does not change itself here; it
    // waits for the view model's signals.
    connect(signIn, &QPushButton::clicked, &m_session, &SessionManager::signIn);
    connect(signOut, &QPushButton::clicked, &m_session, &SessionManager::signOut);
    connect(manage, &QPushButton::clicked, &m_viewModel, &SettingsViewModel::openAccountPage);
    connect(&m_viewModel, &SettingsViewModel::isSignedInChanged, this, &AccountPane::showAccount);
    connect(&m_viewModel, &SettingsViewModel::userEmailChanged, this, &AccountPane::showAccount);
    // Sets the initial state; until this call every section is visible.
    showAccount();
}

QString AccountPane::redirectNotice(const QString &host)
{
    return QStringLiteral("You'll be redirected to ") + host + QStringLiteral(" to sign in or create an account.");
}

void AccountPane::showAccount()
{
    const bool signedIn = m_viewModel.isSignedIn();
    m_signedOut->setVisible(!signedIn);
    m_accountSection->setVisible(signedIn);
    m_actionsSection->setVisible(signedIn);
    // The e-mail is set even while signed out and its section is hidden, so it is current as soon
    // as the user signs in.
    m_email->setFullText(m_viewModel.userEmailText());
}

} // namespace quillora
