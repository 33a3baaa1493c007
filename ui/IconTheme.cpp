/*
 * Makes Breeze the fallback icon theme, and the theme if unset.
 */
#include "ui/IconTheme.h"

#include <QIcon>

void UseFallbackIconTheme()
{
    QIcon::setFallbackThemeName(QStringLiteral("breeze"));
    if (QIcon::themeName().isEmpty())
        QIcon::setThemeName(QStringLiteral("breeze"));
}
