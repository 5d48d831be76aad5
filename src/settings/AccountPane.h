#pragma once

#include <QWidget>

class QLabel;
class QPushButton;

namespace quillora {

class FormSection;

class LineLimitedLabel;
class SessionManager;
class SettingsViewModel;

// The "Account" pane: signed out, an invitation to sign in through the browser; signed in, the
// account's e-mail with the account page and sign-out. It follows the view model's mirror of
// the session live; the buttons call the session and the view model.
class AccountPane final : public QWidget {
    Q_OBJECT
public:
    AccountPane(SettingsViewModel &viewModel, SessionManager &session, QWidget *parent = nullptr);

    // "You'll be redirected to <host> to sign in or create an account."
    static QString redirectNotice(const QString &host);

private:
    void showAccount();

    SettingsViewModel &m_viewModel;
    SessionManager &m_session;
    FormSection *m_signedOut;
    FormSection *m_accountSection;
    FormSection *m_actionsSection;
    LineLimitedLabel *m_email;
};

} // namespace quillora
