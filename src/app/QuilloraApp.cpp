#include "app/QuilloraApp.h"

#include "app/UpdateFoundDialog.h"
#include "foundation/UserDefaults.h"
#include "services/app/UpdateManager.h"
#include "services/keyboard/KeyboardService.h"
#include "services/logging/Logger.h"

#include <QApplication>

namespace quillora {

int QuilloraApp::main(int argc, char **argv)
{
    // Before the first setting is read: an unreadable settings file is reported in the log.
    UserDefaults::setWarningHandler([](const QString &message) { Logger::shared().generalLogger.notice(message); });
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quillora"));
    QApplication::setOrganizationName(QStringLiteral("Quillora"));
    // A tray utility: closing a window never ends it.
    QApplication::setQuitOnLastWindowClosed(false);

    // Starts the updater: it checks now and daily, and shows this window for a found update.
    UpdateManager::setSharedUpdateWindow(std::make_unique<UpdateFoundDialog>());
    UpdateManager::shared();

    KeyboardService::shared().startMonitoring();
    return app.exec();
}

} // namespace quillora
