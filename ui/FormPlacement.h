#pragma once
// Where a resizable window was and how big it was, kept in the settings so
// that it opens there again: DWORDs named after the form, "<form>.maximized",
// ".x", ".y", ".w" and ".h" (twips: 1440 per inch, 15 per pixel at 96 dpi),
// under the settings subkey "forms" unless another key is given.

#include <QString>

class QWidget;

// Twips per pixel of the screen the window is on (15 at 96 dpi).
double TwipsPerPixel(const QWidget* form);

// Moves and sizes form as stored (values missing keep the present ones); a
// left or top edge beyond the screen's width or height becomes 0. A form
// stored as maximized is maximized.
void RestoreFormPlacement(QWidget* form, const QString& formName, const QString& key = {});
// Stores the placement: a maximized form writes ".maximized" = -1 and
// nothing else, a minimized form writes nothing, any other ".maximized" = 0
// and its position and size.
void SaveFormPlacement(const QWidget* form, const QString& formName, const QString& key = {});
