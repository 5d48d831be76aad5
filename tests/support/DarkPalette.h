/*
 * Builds a fixed dark QPalette and swaps it, or the style's light palette, into the application
 * while a scope guard lives. Tests can then render windows in either theme. The guard puts back
 * the earlier palette when it is destroyed.
 */
#pragma once

#include <QApplication>
#include <QPalette>
#include <QScopeGuard>
#include <QStyle>

namespace quillora::test {

// A dark desktop palette, for pictures of windows in a dark theme.
inline QPalette darkPalette()
{
    // Roles not set below keep the default palette's colours. Each setColor without a group
    // applies to every colour group.
    QPalette palette;
    palette.setColor(QPalette::Window, QColor(0x2b, 0x2b, 0x2d));
    palette.setColor(QPalette::WindowText, QColor(0xec, 0xec, 0xec));
    palette.setColor(QPalette::Base, QColor(0x36, 0x36, 0x39));
    palette.setColor(QPalette::AlternateBase, QColor(0x3a, 0x3a, 0x3d));
    palette.setColor(QPalette::Text, QColor(0xec, 0xec, 0xec));
    palette.setColor(QPalette::Button, QColor(0x45, 0x45, 0x48));
    palette.setColor(QPalette::ButtonText, QColor(0xec, 0xec, 0xec));
    palette.setColor(QPalette::Highlight, QColor(0x2f, 0x6f, 0xd0));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::Link, QColor(0x64, 0xa8, 0xff));
    palette.setColor(QPalette::PlaceholderText, QColor(0x9a, 0x9a, 0x9e));
    palette.setColor(QPalette::ToolTipBase, QColor(0x45, 0x45, 0x48));
    palette.setColor(QPalette::ToolTipText, QColor(0xec, 0xec, 0xec));
    // These come after the all-group colours so that these Disabled greys override them. In the
    // reverse order the all-group calls would overwrite them.
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x80, 0x80, 0x84));
    palette.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x80, 0x80, 0x84));
    palette.setColor(QPalette::Disabled, QPalette::Text, QColor(0x80, 0x80, 0x84));
    return palette;
}

// Sets the application palette, dark or the style's own light one, until the returned guard goes.
[[nodiscard]] inline auto useDarkPalette(bool dark)
{
    // This is read before setPalette, so the guard restores the palette that was in force at the
    // call.
    const QPalette before = QApplication::palette();
    QApplication::setPalette(dark ? darkPalette() : QApplication::style()->standardPalette());
    // The guard restores when it is destroyed, so a discarded result would restore at once. That
    // is why the function is nodiscard.
    return qScopeGuard([before] { QApplication::setPalette(before); });
}

} // namespace quillora::test
