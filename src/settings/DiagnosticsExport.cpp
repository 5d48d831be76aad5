/*
 * Keeps one export per top-level window. of() reuses the window's existing direct child or makes
 * one, so every view in that window shares the same running flag, dialog and last failure. A view
 * calls start, then setDialog once the dialog exists, then finish; each step emits changed so
 * views redraw, and finish then emits finished. Views register widgets with addFailurePlace; a
 * failure that finds none of them on screen opens a non-modal warning over the window instead.
 */
#include "settings/DiagnosticsExport.h"

#include <QFileDialog>
#include <QMessageBox>

#include <algorithm>

namespace quillora {

DiagnosticsExport *DiagnosticsExport::of(QWidget *widget)
{
    QWidget *window = widget->window();
    // FindDirectChildrenOnly limits the search to the export the window itself owns.
    if (auto *existing = window->findChild<DiagnosticsExport *>(QString(), Qt::FindDirectChildrenOnly))
        return existing;
    return new DiagnosticsExport(window);
}

DiagnosticsExport::DiagnosticsExport(QWidget *window) : QObject(window), m_window(window) { }

bool DiagnosticsExport::start()
{
    if (m_running)
        return false;
    m_running = true;
    // A new export forgets the old failure and closes any notice still telling of it.
    m_failureMessage.clear();
    if (m_notice)
        m_notice->close();
    Q_EMIT changed();
    return true;
}

QFileDialog *DiagnosticsExport::dialog() const
{
    return m_dialog;
}

void DiagnosticsExport::setDialog(QFileDialog *dialog)
{
    m_dialog = dialog;
    Q_EMIT changed();
}

void DiagnosticsExport::finish(bool written, const QString &failure)
{
    m_running = false;
    m_dialog = nullptr;
    // A cancel or a success passes an empty failure, leaving the message that start cleared.
    if (!failure.isEmpty())
        m_failureMessage = QStringLiteral("The report could not be saved: ") + failure;
    Q_EMIT changed();
    if (!m_failureMessage.isEmpty() && !failureIsInSight()) {
        // The user has gone to another pane, or scrolled the buttons away, since the dialog opened.
        auto *notice = new QMessageBox(QMessageBox::Warning, QStringLiteral("Export Diagnostics"), m_failureMessage,
                                       QMessageBox::Ok, m_window);
        notice->setObjectName(QStringLiteral("exportFailureNotice"));
        notice->setAttribute(Qt::WA_DeleteOnClose);
        notice->setWindowModality(Qt::NonModal);
        notice->show();
        m_notice = notice;
    }
    Q_EMIT finished(written);
}

void DiagnosticsExport::addFailurePlace(QWidget *place)
{
    // QPointer turns a destroyed view's place into null; dropping those here keeps the list from
    // growing with each showing of the pane.
    m_failurePlaces.removeAll(nullptr);
    m_failurePlaces.append(place);
}

bool DiagnosticsExport::failureIsInSight() const
{
    return std::any_of(m_failurePlaces.begin(), m_failurePlaces.end(), [](const QPointer<QWidget> &place) {
        // A shown widget still counts as out of sight when no part of it is exposed within its
        // parents, as when it is scrolled away.
        return place && place->isVisible() && !place->visibleRegion().isEmpty();
    });
}

} // namespace quillora
