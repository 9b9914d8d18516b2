/*
 * Keeps combo boxes from changing by keyboard, wheel or input method while letting the
 * list-opening and focus keys through. The filter object is parented to its combo box, so it is
 * deleted with it.
 */
#include "key_discard_filter.h"

#include <QComboBox>
#include <QKeyEvent>

namespace zerlin {

namespace {

bool opensListOrLeavesTheBox(const QKeyEvent *key)
{
    switch (key->key()) {
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
    case Qt::Key_F4:
    case Qt::Key_Escape:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return true;
    case Qt::Key_Up:
    case Qt::Key_Down:
        // Alt with Up or Down opens the list, so it passes; plain arrows are swallowed.
        return key->modifiers().testFlag(Qt::AltModifier);
    default:
        return false;
    }
}

} // namespace

void KeyDiscardFilter::install(QComboBox *combo)
{
    combo->installEventFilter(new KeyDiscardFilter(combo));
}

bool KeyDiscardFilter::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
        // Presses and releases are judged alike, so a key never arrives half-handled; returning
        // true swallows the event.
        return !opensListOrLeavesTheBox(static_cast<QKeyEvent *>(event));
    case QEvent::Wheel:
    case QEvent::InputMethod:
        return true;
    default:
        return QObject::eventFilter(watched, event);
    }
}

} // namespace zerlin
