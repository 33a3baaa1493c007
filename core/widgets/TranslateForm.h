#pragma once
// Translation of a window as a whole, when it loads.

class QWidget;

// Passes every caption of form through fctTranslate once: the window title;
// texts and tool tips of labels and buttons (push, check, radio, tool
// buttons); tool tips of every other control; titles of group boxes, dock
// widgets and wizard pages; texts and tool tips of actions (menu bar, menus,
// tool bars); tab texts and tab tool tips; items of combo boxes, list widgets
// and tool boxes; header labels of tree and table widgets; placeholder texts
// of text fields.
//
// Then the accelerators are made unique: a caption whose "&" letter is
// already the accelerator of another control of the form (labels, buttons,
// group boxes, tab captions, menu bar items) moves its "&" to the next free
// letter A-Z of its own caption, wrapping around; with none free it keeps its
// letter. Entries of a drop-down menu are checked against the other entries
// of the same menu.
//
// A second call for the same form does nothing.
void TranslateForm(QWidget* form);
