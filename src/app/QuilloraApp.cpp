#include "app/QuilloraApp.h"

#include "services/KeyboardService.h"

#include <QApplication>

namespace quillora {

int QuilloraApp::main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quillora"));
    QApplication::setOrganizationName(QStringLiteral("Quillora"));
    // A tray utility: closing a window never ends it.
    QApplication::setQuitOnLastWindowClosed(false);

    KeyboardService::shared().startMonitoring();
    return app.exec();
}

} // namespace quillora
