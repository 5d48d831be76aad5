#pragma once

#include "services/app/UpdateWindow.h"

#include <QDialog>
#include <QUrl>

class QLabel;

namespace quillora {

// The update window: names the new version beside the running one and opens the release's
// download page in the browser. Closing it keeps the app running.
class UpdateFoundDialog final : public QDialog, public UpdateWindow {
    Q_OBJECT
public:
    explicit UpdateFoundDialog(QWidget *parent = nullptr);

    void showUpdate(const UpdateItem &item) override;

private:
    void openDownloadPage();

    QLabel *m_text;
    QUrl m_downloadPage;
};

} // namespace quillora
