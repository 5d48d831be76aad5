#pragma once

#include "settings/DiagnosticsView.h"

#include <QUrl>
#include <QWidget>

class QLabel;

namespace quillora {

class FormSection;
class GroupedForm;
class SettingsViewModel;
class SpinnerButton;
class SymbolRow;
class UpdateManager;

// The "About" pane: name, version and build, the last update check and a new one, the
// keyboard shortcuts with this keyboard's keys, the diagnostics and the credits.
class AboutPane final : public QWidget {
    Q_OBJECT

public:
    // The credits' link.
    static QUrl openAIHome();

    // `diagnostics.defaults` also names the key that plays Fn in the shortcuts.
    AboutPane(SettingsViewModel &viewModel, UpdateManager &updateManager, DiagnosticsView::Services diagnostics,
              QWidget *parent = nullptr);

    // The shortcuts as shown: key cap and description, in order.
    QList<std::pair<QString, QString>> shortcuts() const { return m_shortcuts; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void buildShortcuts(GroupedForm *form, const QString &fnKeySym);
    void refreshUpdates();

    UpdateManager &m_updateManager;
    SymbolRow *m_updateStatus = nullptr;
    SpinnerButton *m_updateButton = nullptr;
    QList<std::pair<QString, QString>> m_shortcuts;
};

} // namespace quillora
