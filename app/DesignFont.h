#pragma once

#include <QFont>
#include <QString>

namespace vandrel {

// The window's font: the design's "MS Sans Serif" where the system has it.
// Elsewhere a stand-in whose widths stay within the design's, so that every
// caption fits the room the layout gives it.
QString DesignFontFamily();

// The design font at 11 pixels (8 points at 96 dpi), bold for the labels.
// Pixels, not points: the layout is in pixels, and a point size would grow
// with the X server's dpi setting while the positions do not.
QFont DesignFont(bool bold);

} // namespace vandrel
