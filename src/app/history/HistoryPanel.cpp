/*
 * Keeps at most one history window, held by a guarded pointer: the window deletes itself when
 * closed, the pointer then reads null, and the next showOrRaise() builds a new window from freshly
 * made view-model dependencies.
 */
#include "app/history/HistoryPanel.h"

#include "app/history/HistoryWindow.h"
#include "platform/Pasteboard.h"

#include <QGuiApplication>
#include <QScreen>

namespace quillora {

HistoryPanel::HistoryPanel(Dependencies dependencies, HistoryItemRow::DelayedCall delayedCall, QObject *parent)
    : QObject(parent),
      m_dependencies(dependencies ? std::move(dependencies) : Dependencies(&HistoryViewModel::Dependencies::system)),
      m_delayedCall(std::move(delayedCall))
{
}

HistoryPanel::~HistoryPanel()
{
    // Deleting through data() of a null guarded pointer does nothing, so a window the user already
    // closed is not deleted twice.
    delete m_window.data();
}

HistoryWindow *HistoryPanel::showOrRaise()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen)
        return nullptr;
    if (!m_window) {
        m_window = new HistoryWindow(m_dependencies(), m_delayedCall);
        QRect frame(QPoint(), m_window->size());
        frame.moveCenter(screen->availableGeometry().center());
        m_window->move(frame.topLeft());
    }
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
    return m_window;
}

} // namespace quillora
