#pragma once

#include <QWidget>

namespace quillora {

// The small card that says the translation is on the clipboard: a check mark, the message
// and how to paste it, on a dark rounded card. Clicks pass through it to what lies beneath,
// and it never takes the focus.
class TranslationToast final : public QWidget {
    Q_OBJECT
public:
    static constexpr QSize toastSize{320, 60};
    static QString pasteHint() { return QStringLiteral("Press Ctrl+V to paste"); }

    explicit TranslationToast(const QString &message, QWidget *parent = nullptr);

    const QString &message() const { return m_message; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_message;
};

} // namespace quillora
