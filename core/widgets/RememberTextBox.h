#pragma once
// A text field that remembers its last text in the settings key.

#include <QString>

class QLineEdit;

// When textBox holds text, stores it as "TextBoxValue." + its object name in
// the settings key; otherwise fills it with that stored text, or with
// defaultValue when none is stored. A field without an object name is left
// alone.
void RememberTextBox(QLineEdit* textBox, const QString& defaultValue);
