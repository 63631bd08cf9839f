#pragma once

#include <QFont>
#include <QString>

namespace vandrel {

// The window's font: "MS Sans Serif" where the system has it; elsewhere a
// stand-in whose captions stay within the room the layout gives them.
QString DesignFontFamily();

// That font at 11 pixels (8 points at 96 dpi), bold for the labels. Pixels,
// not points: the layout is in pixels, and a point size would grow with the
// X server's dpi setting while the positions do not.
QFont DesignFont(bool bold);

} // namespace vandrel
