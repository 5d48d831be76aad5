#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

class QFileDialog;
class QWidget;

namespace quillora {

// The one export of the diagnostics report a settings window runs at a time. It belongs to
// the window, not to a pane: the About pane is built anew on every switch while the save
// dialog stays open, and whichever diagnostics view shows then reads the export from here.
// A failure that no diagnostics view in sight can show goes into a message over the window.
class DiagnosticsExport final : public QObject {
    Q_OBJECT

public:
    // The export of the window `widget` is in, made on first use as a child of that window.
    static DiagnosticsExport *of(QWidget *widget);

    bool isRunning() const { return m_running; }
    // The running export's save dialog while it is open, else null.
    QFileDialog *dialog() const;
    // What the last export's failure reads as; empty when it did not fail.
    QString failureMessage() const { return m_failureMessage; }
    // The message over the window that told of the last failure, while it is open.
    QWidget *failureNotice() const { return m_notice; }

    // Starts an export and forgets the last failure; false, and nothing changed, while one runs.
    bool start();
    void setDialog(QFileDialog *dialog);
    // Ends the running export; `failure` says why the report was not written, empty when it
    // was or when the user cancelled.
    void finish(bool written, const QString &failure);

    // A place that shows the export's failure while `place` is on screen.
    void addFailurePlace(QWidget *place);

Q_SIGNALS:
    void changed();
    void finished(bool written);

private:
    explicit DiagnosticsExport(QWidget *window);
    bool failureIsInSight() const;

    QWidget *m_window;
    bool m_running = false;
    QPointer<QFileDialog> m_dialog;
    QString m_failureMessage;
    QPointer<QWidget> m_notice;
    QList<QPointer<QWidget>> m_failurePlaces;
};

} // namespace quillora
