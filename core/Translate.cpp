#include "core/Translate.h"

#include "core/AppState.h"

// Interim version without a dictionary: placeholders and markers only.
QString fctTranslate(const QString& text, const QStringList& arguments)
{
    QString result = text;
    for (int i = arguments.size(); i >= 1; --i)
        result.replace(QLatin1Char('%') + QString::number(i), arguments[i - 1]);
    result.replace(QLatin1String("%Productname%"), ApplicationTitle());
    result.replace(QLatin1String("[newline]"), QLatin1String("\r\n"), Qt::CaseInsensitive);
    result.replace(QLatin1String("[tab]"), QLatin1String("\t"), Qt::CaseInsensitive);
    return result;
}

void LoadLanguage() {}
void UnloadLanguage() {}
