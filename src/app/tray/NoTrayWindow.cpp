#include "app/tray/NoTrayWindow.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>

namespace quillora {

NoTrayWindow::NoTrayWindow(QMenu &menu, QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::WindowDoesNotAcceptFocus), m_menu(menu)
{
    setWindowTitle(QStringLiteral("Quillora"));
    setAttribute(Qt::WA_QuitOnClose, false);
    // The keyboard stays with the application the user dictates into: a key pressed in a
    // window of ours starts nothing, and the Fn press this window invites must start a take.
    setAttribute(Qt::WA_ShowWithoutActivating);

    auto *text = new QLabel(explanation(), this);
    text->setObjectName(QStringLiteral("noTrayText"));
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);

    auto *buttons = new QDialogButtonBox(this);
    QPushButton *openMenu = buttons->addButton(QStringLiteral("Open Menu"), QDialogButtonBox::ActionRole);
    openMenu->setObjectName(QStringLiteral("openMenu"));
    QPushButton *close = buttons->addButton(QDialogButtonBox::Close);
    connect(openMenu, &QPushButton::clicked, this,
            [this, openMenu] { m_menu.popup(openMenu->mapToGlobal(QPoint(0, openMenu->height()))); });
    connect(close, &QPushButton::clicked, this, &QWidget::close);

    // The text wraps at a set width and the window takes the height the wrapped lines need
    // there. A window only bounded in width was given the height of the text's own preferred,
    // wider lines, and cut the first and last of the lines it then wrapped into.
    text->setFixedWidth(TextWidth);
    auto *layout = new QVBoxLayout(this);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->addWidget(text);
    layout->addWidget(buttons);
}

QString NoTrayWindow::explanation()
{
    return QStringLiteral(
        "Quillora is running, but this desktop has no system tray to show its icon and menu in.\n\n"
        "Dictation works all the same: hold the Fn key (by default the right Control key) and speak. "
        "The menu opens from the button below.\n\n"
        "To get the tray icon: on GNOME, install and enable the \"AppIndicator and KStatusNotifierItem "
        "Support\" extension (Debian package gnome-shell-extension-appindicator), then log out and in "
        "again; on other desktops, add a \"Status Notifier\" or \"System Tray\" item to the panel.");
}

} // namespace quillora
