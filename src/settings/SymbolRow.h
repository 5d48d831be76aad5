#pragma once

#include "settings/PaneStyle.h"

#include <QWidget>

class QLabel;

namespace quillora {

// One line of a settings pane: a symbol and a text, each in its own tone.
class SymbolRow final : public QWidget {
    Q_OBJECT

public:
    using Tone = PaneStyle::Tone;

    explicit SymbolRow(QWidget *parent = nullptr);

    void set(const QString &symbol, const QString &text, Tone iconTone, Tone textTone);
    // Caption-sized text that wraps, aligned to the top of the symbol (messages of any length),
    // cut after `maxLines` lines when that is above 0.
    void setWrapping(bool wrapping, int maxLines = 0);
    // The height the text may take at most.
    int maximumTextHeight() const;
    void setSpacing(int spacing);
    void setTextWeight(QFont::Weight weight);

    QString symbol() const { return m_symbol; }
    QString text() const;
    Tone iconTone() const { return m_iconTone; }
    Tone textTone() const { return m_textTone; }

protected:
    void changeEvent(QEvent *event) override;

private:
    void paintIcon();

    QLabel *m_icon;
    QLabel *m_text;
    QString m_symbol;
    Tone m_iconTone = Tone::Secondary;
    Tone m_textTone = Tone::Secondary;
};

} // namespace quillora
