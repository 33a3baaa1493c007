#include "ui/frmAbout.h"

#include "core/Translate.h"

#include <QApplication>
#include <QMessageBox>

void ShowAboutWindow(QWidget* parent)
{
    const QString product = fctTranslate(QStringLiteral("%Productname%"));
    QMessageBox box(parent);
    box.setObjectName(QStringLiteral("frmAbout"));
    box.setWindowTitle(fctTranslate(QStringLiteral("Info über %Productname%")));
    box.setIconPixmap(QApplication::windowIcon().pixmap(64, 64));
    box.setText(QStringLiteral("<b>%1</b>").arg(product.toHtmlEscaped()));
    box.setInformativeText(fctTranslate(QStringLiteral("Version %1"), {QStringLiteral(TESSARYN_VERSION)}));
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
}
