#pragma once

#include <QWidget>

class QLabel;

namespace quillora {

// An icon-and-text line of the settings panes: the symbol in the accent colour in a 16-pixel
// column, then the text in the secondary colour. The example style (the personalization
// examples) writes the text smaller and in italics.
class FeatureRow final : public QWidget {
    Q_OBJECT
public:
    enum class Style { Feature, Example };

    FeatureRow(const QString &symbolName, const QString &text, QWidget *parent = nullptr,
               Style style = Style::Feature);

    QString symbolName() const { return m_symbolName; }
    QString text() const;

private:
    QString m_symbolName;
    QLabel *m_text;
};

} // namespace quillora
