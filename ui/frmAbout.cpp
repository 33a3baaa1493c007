/*
 * Builds the information window and shows it modally: the application icon next to the translated
 * product name, the version from the build-time TESSARYN_VERSION macro, a description and a
 * disclaimer. The dialog lives on the stack for the length of exec. Its Systeminfo button opens a
 * non-blocking message box listing the operating system, kernel, processor architecture and Qt
 * version; that box deletes itself when closed.
 */
#include "ui/frmAbout.h"

#include "core/Translate.h"
#include "core/widgets/TranslateForm.h"

#include <QApplication>
#include <QDialog>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QSysInfo>
#include <QVBoxLayout>

namespace {

// What "Systeminfo..." shows: the system this program runs on.
QString SystemInformation()
{
    // Three lines: the product name of the system, then kernel type and version with the CPU
    // architecture in parentheses, then 'Qt' followed by the runtime Qt version.
    return QStringLiteral("%1\n%2 %3 (%4)\nQt %5")
        .arg(QSysInfo::prettyProductName(), QSysInfo::kernelType(), QSysInfo::kernelVersion(),
             QSysInfo::currentCpuArchitecture(), QString::fromLatin1(qVersion()));
}

}  // namespace

void ShowAboutWindow(QWidget* parent)
{
    QDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("frmAbout"));
    const QString product = fctTranslate(QStringLiteral("%Productname%"));
    // The application's window icon is preferred, and the themed icon is tried when it is null;
    // the picture below falls back further to the style's computer icon when both are null.
    const QIcon icon = QApplication::windowIcon().isNull() ? QIcon::fromTheme(QStringLiteral("tessaryn"))
                                                           : QApplication::windowIcon();
    dialog.setWindowIcon(icon);

    auto* layout = new QHBoxLayout(&dialog);
    auto* picture = new QLabel(&dialog);
    picture->setObjectName(QStringLiteral("picIcon"));
    picture->setPixmap((icon.isNull() ? dialog.style()->standardIcon(QStyle::SP_ComputerIcon) : icon).pixmap(64, 64));
    picture->setAlignment(Qt::AlignTop);
    layout->addWidget(picture);

    auto* texts = new QVBoxLayout;
    auto* lblTitle = new QLabel(product, &dialog);
    lblTitle->setObjectName(QStringLiteral("lblTitle"));
    QFont big = lblTitle->font();
    big.setBold(true);
    // The title is bold at 1.5 times the label's default point size.
    big.setPointSizeF(big.pointSizeF() * 1.5);
    lblTitle->setFont(big);
    auto* lblVersion = new QLabel(QStringLiteral("Version ") + QStringLiteral(TESSARYN_VERSION), &dialog);
    lblVersion->setObjectName(QStringLiteral("lblVersion"));
    lblVersion->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* lblDescription =
        new QLabel(fctTranslate(QStringLiteral("Programm für das Sichern von Daten auf Ihrem Computer.")) + QStringLiteral("\n\n")
                       + fctTranslate(QStringLiteral("Sichert Ordner, Dateien und Websites auf Laufwerke, Netzwerk-Ordner und FTP-Server.")),
                   &dialog);
    lblDescription->setObjectName(QStringLiteral("lblDescription"));
    lblDescription->setWordWrap(true);
    auto* lblDisclaimer = new QLabel(
        fctTranslate(QStringLiteral("Warnung: Der Entwickler übernimmt keine Verantwortung für Datenverluste, die durch "
                                    "die Verwendung dieser Software oder trotz dessen entstehen. Jegliche Gewährleistung "
                                    "ist ausgeschlossen.")),
        &dialog);
    lblDisclaimer->setObjectName(QStringLiteral("lblDisclaimer"));
    lblDisclaimer->setWordWrap(true);
    QFont small = lblDisclaimer->font();
    // The disclaimer is set at 0.9 times the default size.
    small.setPointSizeF(small.pointSizeF() * 0.9);
    lblDisclaimer->setFont(small);
    // A minimum width of 380 keeps the word-wrapped texts from being squeezed into a narrow
    // column.
    for (QLabel* label : {lblDescription, lblDisclaimer})
        label->setMinimumWidth(380);
    texts->addWidget(lblTitle);
    texts->addWidget(lblVersion);
    texts->addSpacing(8);
    texts->addWidget(lblDescription);
    texts->addSpacing(8);
    texts->addWidget(lblDisclaimer);
    texts->addStretch();

    auto* buttons = new QHBoxLayout;
    auto* cmdSysInfo = new QPushButton(QStringLiteral(QV_TEXT("&Systeminfo...")), &dialog);
    cmdSysInfo->setObjectName(QStringLiteral("cmdSysInfo"));
    // Only OK acts as the default button, so Enter closes the window instead of opening the system
    // information.
    cmdSysInfo->setAutoDefault(false);
    auto* cmdOK = new QPushButton(QStringLiteral(QV_TEXT("&OK")), &dialog);
    cmdOK->setObjectName(QStringLiteral("cmdOK"));
    cmdOK->setDefault(true);
    buttons->addStretch();
    buttons->addWidget(cmdSysInfo);
    buttons->addWidget(cmdOK);
    texts->addLayout(buttons);
    layout->addLayout(texts, 1);

    QObject::connect(cmdOK, &QPushButton::clicked, &dialog, &QDialog::accept);
    QObject::connect(cmdSysInfo, &QPushButton::clicked, &dialog, [&dialog] {
        // The box is a child of dialog and opened with open, not exec, so it does not block the
        // About window; WA_DeleteOnClose frees it on close, and one still open is destroyed along
        // with dialog.
        auto* box = new QMessageBox(QMessageBox::Information, fctTranslate(QStringLiteral("Systeminformationen")),
                                    SystemInformation(), QMessageBox::Ok, &dialog);
        box->setObjectName(QStringLiteral("frmSystemInfo"));
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
    });

    TranslateForm(&dialog);
    // After TranslateForm: these texts are translated already.
    dialog.setWindowTitle(fctTranslate(QStringLiteral("Info zu")) + QLatin1Char(' ') + product);
    // exec blocks until OK or close; on return the stack dialog and every child widget and layout
    // go with it.
    dialog.exec();
}
