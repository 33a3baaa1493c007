/*
 * Stores or restores a line edit's text under a settings value named after its object name.
 */
#include "core/widgets/RememberTextBox.h"

#include "core/AppState.h"
#include "core/Registry.h"

#include <QLineEdit>

void RememberTextBox(QLineEdit* textBox, const QString& defaultValue)
{
    if (!textBox || textBox->objectName().isEmpty())
        return;
    const QString name = QStringLiteral("TextBoxValue.") + textBox->objectName();
    // A field that already holds text wins over the stored value.
    if (!textBox->text().isEmpty())
        WriteText(glngSettingsRoot, SettingsKeyPath(), name, textBox->text());
    else
        textBox->setText(ReadText(glngSettingsRoot, SettingsKeyPath(), name, defaultValue));
}
