/*
 * Shows a dialog naming an available version beside the running one, with a button that opens the
 * download page in the browser. The constructor builds the label and buttons once; showUpdate
 * fills in the text and the page each time an update is reported, so the same dialog serves a
 * later item too.
 */
#include "app/dialogs/UpdateFoundDialog.h"

#include "services/app/BundleVersion.h"

#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace quillora {

UpdateFoundDialog::UpdateFoundDialog(QWidget *parent) : QDialog(parent), m_text(new QLabel(this))
{
    setWindowTitle(QStringLiteral("Software Update"));
    m_text->setObjectName(QStringLiteral("updateText"));
    m_text->setWordWrap(true);
    // The version comes from the network: shown as text, never as markup.
    m_text->setTextFormat(Qt::PlainText);

    auto *buttons = new QDialogButtonBox(this);
    QPushButton *download = buttons->addButton(QStringLiteral("Open Download Page"), QDialogButtonBox::AcceptRole);
    download->setObjectName(QStringLiteral("openDownloadPage"));
    download->setDefault(true);
    buttons->addButton(QStringLiteral("Later"), QDialogButtonBox::RejectRole);
    // The download button is wired directly rather than through accepted, so the page is opened
    // before the dialog closes; "Later" goes through rejected and only closes.
    connect(download, &QPushButton::clicked, this, &UpdateFoundDialog::openDownloadPage);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_text);
    layout->addWidget(buttons);
}

void UpdateFoundDialog::showUpdate(const UpdateItem &item)
{
    // Kept until the button is clicked, when openDownloadPage reads it.
    m_downloadPage = item.downloadPage;
    m_text->setText(QStringLiteral("Quillora %1 is available; you have %2.\n\n"
                                   "Get it from the download page, or update it with your package manager.")
                        .arg(item.displayVersion, appVersion()));
    // Show, raise and activate bring an already open dialog to the front as well.
    show();
    raise();
    activateWindow();
}

void UpdateFoundDialog::openDownloadPage()
{
    QDesktopServices::openUrl(m_downloadPage);
    accept();
}

} // namespace quillora
