/*
 * Gives the title and instructions for a desktop where keys cannot be watched, and shows them in a
 * single non-modal message box. show keeps a guarded pointer to the box, so calls reuse and raise
 * the same box while it exists; closing it deletes it, the pointer turns null, and the next call
 * builds a new box.
 */
#include "app/dialogs/KeyboardAccessPrompt.h"

#include <QMessageBox>
#include <QPointer>

namespace quillora {

QString KeyboardAccessPrompt::title()
{
    return QStringLiteral("Grant Keyboard Access");
}

QString KeyboardAccessPrompt::instructions()
{
    return QStringLiteral("Quillora needs keyboard access to work: it watches the Fn key and types into other "
                          "applications, which takes an X11 session whose X server offers the XInput 2.2 and "
                          "XTEST extensions.\n\n"
                          "Steps:\n"
                          "1. Log out\n"
                          "2. On the login screen, choose an X11 session (for example \"GNOME on Xorg\")\n"
                          "3. Log in and start Quillora\n"
                          "4. Click \"Grant Permissions\" again to verify\n\n"
                          "Note: If keys still cannot be watched, restart the app.");
}

void KeyboardAccessPrompt::show(const QString &reason, const QString &advice)
{
    // The QPointer turns null when the box deletes itself on close, which sends the next call back
    // into the branch below.
    static QPointer<QMessageBox> shown;
    if (!shown) {
        shown = new QMessageBox(QMessageBox::Information, QStringLiteral("Quillora"), title(), QMessageBox::Ok);
        shown->setTextFormat(Qt::PlainText);
        shown->setAttribute(Qt::WA_DeleteOnClose);
        shown->setWindowModality(Qt::NonModal);
    }
    // Empty advice falls back to the built-in instructions; a non-empty reason goes above them
    // after a blank line.
    const QString steps = advice.isEmpty() ? instructions() : advice;
    shown->setInformativeText(reason.isEmpty() ? steps : reason + QStringLiteral("\n\n") + steps);
    shown->show();
    shown->raise();
}

} // namespace quillora
