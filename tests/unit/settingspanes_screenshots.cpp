// Draws the states of the settings panes that the window pictures (bench/settings_screenshots)
// do not show, in a light and a dark palette: a tested API key and the diagnostics. Built with
// -DQUILLORA_BUILD_BENCH=ON; run by hand on an X display:
//   bash scripts/test-env.sh env QT_QPA_PLATFORM=xcb build/tests/unit/settingspanes_screenshots docs
#include "services/logging/Logger.h"
#include "settings/ApiKeysPane.h"
#include "settings/FormSection.h"
#include "settings/LinuxSystemFacts.h"
#include "settings/SymbolRow.h"

#include "DiagnosticsPlatformRig.h"
#include "MemoryLogSink.h"
#include "PaneServicesRig.h"
#include "TaskOutcome.h"

#include "DarkPalette.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QScrollArea>
#include <QStyle>
#include <QStyleFactory>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

using namespace quillora;
using namespace quillora::test;

namespace {

void save(QWidget &pane, const QString &path)
{
    // The content area of the settings window.
    pane.resize(680, 650);
    pane.show();
    QApplication::processEvents();
    // The whole column, not only what the first screen shows.
    if (auto *scroll = pane.findChild<QScrollArea *>()) {
        const int full = scroll->widget()->sizeHint().height();
        pane.resize(680, qMax(650, full + 4));
        QApplication::processEvents();
    }
    pane.grab().save(path);
    pane.hide();
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    sharedLogSink();
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("docs");
    QDir().mkpath(folder);
    const QPalette light = QApplication::style()->standardPalette();

    for (const bool dark : {false, true}) {
        QApplication::setPalette(dark ? darkPalette() : light);
        const QString suffix = dark ? QStringLiteral("-dark.png") : QStringLiteral(".png");

        PaneServicesRig rig;
        rig.storeKey(QStringLiteral("sk-proj-4f9a2c1e7b"));
        rig.defaults().setValue(QStringLiteral("targetLanguage"), QStringLiteral("French"));
        rig.defaults().setValue(QStringLiteral("enableTranslation"), true);
        rig.defaults().setValue(QStringLiteral("QuilloraDeviceId"), QStringLiteral("3f2c9e1a-77d0-4d2b-9d51-0c8e5b7a1f42"));
        rig.make();
        QEventLoop settle;
        QTimer::singleShot(200, &settle, &QEventLoop::quit);
        settle.exec();

        {
            ApiKeysPane pane(*rig.viewModel, *rig.engineManager);
            // OpenAI's stand-in answers before the picture is taken.
            TaskOutcome<>::start(rig.viewModel->testAPIKey())->wait();
            save(pane, folder + QStringLiteral("/settings-apikeys-tested") + suffix);
        }
        {
            DiagnosticsPlatformRig platform;
            platform.keyboard.startMonitoring();
            const DiagnosticsView::Services services
                = platform.services(rig, std::make_shared<LinuxSystemFacts>(), &Logger::shared());
            // As the About pane shows it: in its section, with the pane's margins around.
            QWidget page;
            page.setAutoFillBackground(true);
            auto *layout = new QVBoxLayout(&page);
            layout->setContentsMargins(20, 20, 20, 20);
            auto *section = new FormSection(QStringLiteral("Diagnostics"), &page);
            auto *diagnostics = new DiagnosticsView(*rig.viewModel, services, section);
            section->addRow(diagnostics);
            layout->addWidget(section);
            page.resize(680, page.sizeHint().height());
            page.show();
            // The microphone and account rows fill in once the audio server and the keyring have
            // answered; the picture waits for them and for the layout that follows.
            const auto filled = [&] {
                return !diagnostics->findChild<SymbolRow *>(QStringLiteral("microphoneStatus"))->text().isEmpty()
                       && !diagnostics->findChild<QLabel *>(QStringLiteral("account"))->text().isEmpty();
            };
            if (!QTest::qWaitFor(filled, 10000))
                qFatal("the diagnostics did not fill in");
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            page.resize(680, page.sizeHint().height());
            QApplication::processEvents();
            page.grab().save(folder + QStringLiteral("/settings-diagnostics") + suffix);
        }
    }
    return 0;
}
