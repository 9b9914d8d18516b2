/*
 * Shows the Prompter's questions as modal QMessageBoxes with Chinese captions, parented to the
 * active modal widget when there is one, else to the main window.
 */
#include "message_box_prompter.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

namespace zerlin {

namespace {

void caption(QMessageBox &box, QMessageBox::StandardButton button, const QString &text)
{
    // A button the box does not have is skipped.
    if (QAbstractButton *shown = box.button(button))
        shown->setText(text);
}

} // namespace

QWidget *MessageBoxPrompter::parentForBox() const
{
    // The store's refusal of a full route is asked while the editor is open:
    // the box belongs over the editor, not behind it.
    if (QWidget *modal = QApplication::activeModalWidget())
        return modal;
    // This is a QPointer, so a deleted window yields null and the box opens with no parent.
    return m_window;
}

void MessageBoxPrompter::inform(const QString &title, const QString &text)
{
    QMessageBox box(QMessageBox::NoIcon, title, text, QMessageBox::Ok, parentForBox());
    caption(box, QMessageBox::Ok, QStringLiteral("确定"));
    box.exec();
}

bool MessageBoxPrompter::confirm(const QString &title, const QString &text)
{
    QMessageBox box(QMessageBox::NoIcon, title, text, QMessageBox::Ok | QMessageBox::Cancel,
                    parentForBox());
    caption(box, QMessageBox::Ok, QStringLiteral("确定"));
    caption(box, QMessageBox::Cancel, QStringLiteral("取消"));
    // Enter chooses OK and Escape, or closing the box, chooses Cancel.
    box.setDefaultButton(QMessageBox::Ok);
    box.setEscapeButton(QMessageBox::Cancel);
    return box.exec() == QMessageBox::Ok;
}

Prompter::Answer MessageBoxPrompter::question(const QString &title, const QString &text)
{
    QMessageBox box(QMessageBox::Question, title, text,
                    QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, parentForBox());
    caption(box, QMessageBox::Yes, QStringLiteral("是"));
    caption(box, QMessageBox::No, QStringLiteral("否"));
    caption(box, QMessageBox::Cancel, QStringLiteral("取消"));
    box.setDefaultButton(QMessageBox::Yes);
    box.setEscapeButton(QMessageBox::Cancel);
    switch (box.exec()) {
    case QMessageBox::Yes:
        return Answer::Yes;
    case QMessageBox::No:
        return Answer::No;
    // Cancel, and any other result such as a closed box, become Cancel.
    default:
        return Answer::Cancel;
    }
}

} // namespace zerlin
