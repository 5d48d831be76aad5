#pragma once

#include <QWidget>

class QMenu;

namespace quillora {

// Shown at start on a desktop without a tray host, where the tray icon would be invisible:
// says that dictation works all the same and how to get a tray, and opens the tray menu
// from a button. Not modal, never takes the keyboard focus; closing it keeps the app running.
class NoTrayWindow final : public QWidget {
    Q_OBJECT
public:
    // `menu` must outlive the window.
    explicit NoTrayWindow(QMenu &menu, QWidget *parent = nullptr);

    static QString explanation();

    // The width the explanation wraps at.
    static constexpr int TextWidth = 440;

private:
    QMenu &m_menu;
};

} // namespace quillora
