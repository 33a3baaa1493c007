/*
 * Shows a tip with an information picture, a title, the caller's text and a box to stop showing
 * it. A ticked box is remembered under the tip's name in the settings' "hidingmessages" key.
 * QS_ShowUserTip checks UserTipHidden first and returns at once for a switched-off tip, and
 * frmTip::done writes the flag however the dialog ends.
 */
#include "ui/frmTip.h"

#include "core/AppState.h"
#include "core/Registry.h"
#include "core/Translate.h"
#include "core/widgets/TranslateForm.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace {
const QString kHiding = QStringLiteral("hidingmessages");
}

bool UserTipHidden(const QString& messageName)
{
    // A tip counts as hidden when its stored DWORD is non-zero.
    return ReadDword(glngSettingsRoot, SettingsKeyPath(kHiding), messageName) != 0;
}

frmTip::frmTip(const QString& text, const QString& messageName, const QString& title, QWidget* parent)
    : QDialog(parent), msMessageName_(messageName)
{
    setObjectName(QStringLiteral("frmTip"));
    setWindowTitle(QStringLiteral(QV_TEXT("Zu Ihrer Information")));
    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    auto* picture = new QLabel(this);
    picture->setObjectName(QStringLiteral("imgPicture"));
    // The theme's icon is preferred; the style's standard information icon is used when the theme
    // has none.
    const QIcon icon = QIcon::fromTheme(QStringLiteral("dialog-information"),
                                        style()->standardIcon(QStyle::SP_MessageBoxInformation));
    picture->setPixmap(icon.pixmap(48, 48));
    picture->setAlignment(Qt::AlignTop);
    top->addWidget(picture);
    auto* texts = new QVBoxLayout;
    lblTitle_ = new QLabel(QStringLiteral(QV_TEXT("Beachten Sie...")), this);
    lblTitle_->setObjectName(QStringLiteral("lblTitle"));
    QFont bold = lblTitle_->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() * 1.2);
    lblTitle_->setFont(bold);
    lblText_ = new QLabel(this);
    lblText_->setObjectName(QStringLiteral("lblText"));
    lblText_->setWordWrap(true);
    lblText_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    lblText_->setMinimumWidth(360);
    texts->addWidget(lblTitle_);
    texts->addWidget(lblText_, 1);
    top->addLayout(texts, 1);
    layout->addLayout(top, 1);

    auto* bottom = new QHBoxLayout;
    chkDontShow_ = new QCheckBox(QStringLiteral(QV_TEXT("&Diese Meldung nicht mehr zeigen")), this);
    chkDontShow_->setObjectName(QStringLiteral("chkDontShow"));
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("cmdOK"));
    ok->setDefault(true);
    bottom->addWidget(chkDontShow_);
    bottom->addStretch();
    bottom->addWidget(ok);
    layout->addLayout(bottom);
    // OK is also the cancel button: Escape and the close box end alike.
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);

    // Translation runs before the caller's text and title are set, so those are shown exactly as
    // given.
    TranslateForm(this);
    // The caller's texts are translated by the caller.
    lblText_->setText(text);
    // An empty title keeps the translated "Beachten Sie...".
    if (!title.isEmpty())
        lblTitle_->setText(title);
}

void frmTip::done(int result)
{
    // Escape, the close box and OK all end in done, so a ticked box is stored on each of them. A
    // tip without a name is never stored and so can never be switched off.
    if (chkDontShow_->isChecked() && !msMessageName_.isEmpty())
        WriteDword(glngSettingsRoot, SettingsKeyPath(kHiding), msMessageName_, 1);
    QDialog::done(result);
}

void QS_ShowUserTip(const QString& text, const QString& messageName, const QString& title, QWidget* parent)
{
    // A tip without a name is always shown.
    if (!messageName.isEmpty() && UserTipHidden(messageName))
        return;
    frmTip tip(text, messageName, title, parent);
    // Either way the tip lives on this stack frame, so the function must not return before the tip
    // has finished.
    if (gblnUnattended) {
        // Not modal: the other windows stay usable while the caller waits.
        QEventLoop wait;
        QObject::connect(&tip, &QDialog::finished, &wait, &QEventLoop::quit);
        tip.show();
        // The local loop runs until the tip's finished signal quits it.
        wait.exec();
    } else {
        tip.exec();
    }
}
