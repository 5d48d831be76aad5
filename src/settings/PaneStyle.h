#pragma once

#include <QColor>
#include <QFont>
#include <QPixmap>

class QAbstractButton;
class QIcon;
class QLabel;
class QPalette;

namespace quillora {

// The few colours and text sizes the settings panes share, chosen against the widget's own
// palette so that they read on light and dark themes alike.
class PaneStyle final {
public:
    enum class Tone { Primary, Secondary, Green, Orange, Red, Blue };

    static QColor color(Tone tone, const QPalette &palette);
    // Slightly smaller than body text, for status lines and descriptions.
    static QFont subheadline(const QFont &base);
    // Smaller again, for footers and error details.
    static QFont caption(const QFont &base);
    // `icon` at `size` pixels, filled with `color` (theme icons are drawn in one colour).
    static QPixmap tinted(const QIcon &icon, int size, const QColor &color);
    // Paints `label`'s text in `tone`.
    static void setTone(QLabel *label, Tone tone);
    // Red text for a button that deletes something.
    static void markDestructive(QAbstractButton *button);
};

} // namespace quillora
