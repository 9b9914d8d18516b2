/*
 * Checks a window's layout for tests, and each check returns a list of strings, so an empty list
 * passes and each entry can go straight into a failure message. controls() gives the starting set
 * of visible direct children. clippedCaptions() can widen that set to all descendants, and it
 * measures each label's or button's caption against the room its style leaves. outsideTheWindow()
 * and overlaps() compare child geometries with the window's rectangle and with each other.
 */
#include "layout_checks.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QWidget>

namespace testing {

namespace {

// Falls back to the class name when the object has no name, so unnamed widgets still show up in
// reports. Two unnamed widgets of one class therefore report the same name.
QString nameOf(const QWidget *widget)
{
    return widget->objectName().isEmpty() ? QString::fromLatin1(widget->metaObject()->className())
                                          : widget->objectName();
}

// The room a button's caption has: the contents rectangle the style gives
// check boxes and radio buttons beside their indicator; for push buttons the
// control less its frame, since the caption is drawn centred over the whole
// button and only the frame covers it.
int captionRoom(const QAbstractButton *button)
{
    // The option is filled from the button itself and carries its text, so the style computes the
    // contents rectangle for this button's font, state and caption.
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = button->text();
    const QStyle *style = button->style();
    if (qobject_cast<const QCheckBox *>(button))
        return style->subElementRect(QStyle::SE_CheckBoxContents, &option, button).width();
    if (qobject_cast<const QRadioButton *>(button))
        return style->subElementRect(QStyle::SE_RadioButtonContents, &option, button).width();
    // Takes the frame off both sides: a button 100 px wide with a frame width of 2 leaves 96 px.
    return button->width() - 2 * style->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, button);
}

} // namespace

QList<QWidget *> controls(QWidget *window)
{
    QList<QWidget *> result;
    // isVisibleTo(window) also counts children of a window that is not shown yet. The isWindow()
    // check leaves out dialogs and popups parented to the window.
    for (QWidget *child : window->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
        if (child->isVisibleTo(window) && !child->isWindow())
            result.append(child);
    }
    return result;
}

QStringList clippedCaptions(QWidget *window, bool deep)
{
    QStringList clipped;
    QList<QWidget *> all = controls(window);
    if (deep) {
        // Adds grandchildren and deeper; the contains() check stops the direct children from being
        // added twice.
        for (QWidget *child : window->findChildren<QWidget *>()) {
            if (child->isVisibleTo(window) && !child->isWindow() && !all.contains(child))
                all.append(child);
        }
    }
    for (QWidget *control : std::as_const(all)) {
        // These start values make any widget that is neither a label nor a button pass, since -1 >
        // 0 is false.
        int needed = -1;
        int room = 0;
        if (auto *label = qobject_cast<QLabel *>(control)) {
            // Labels with no text, or showing a pixmap, have no caption to measure.
            if (label->text().isEmpty() || !label->pixmap().isNull())
                continue;
            // Margin and frame count on both sides: a text 80 px wide with margin 2 and frame 1
            // needs 86 px.
            needed = label->fontMetrics().horizontalAdvance(label->text()) + 2 * label->margin() +
                     2 * label->frameWidth();
            room = label->width();
        } else if (auto *button = qobject_cast<QAbstractButton *>(control)) {
            if (button->text().isEmpty())
                continue;
            needed = button->fontMetrics().horizontalAdvance(button->text());
            room = captionRoom(button);
        }
        // The comparison is strict, so a caption that fits exactly passes.
        if (needed > room)
            clipped << QStringLiteral("%1: %2 > %3").arg(nameOf(control)).arg(needed).arg(room);
    }
    return clipped;
}

QStringList outsideTheWindow(QWidget *window)
{
    QStringList outside;
    for (QWidget *control : controls(window)) {
        // Direct children's geometry is in the window's coordinates and rect() starts at 0,0, so
        // the two compare directly. A control that ends exactly on the edge counts as inside.
        if (!window->rect().contains(control->geometry()))
            outside << nameOf(control);
    }
    return outside;
}

QStringList overlaps(QWidget *window, const QSet<QString> &intended)
{
    QStringList found;
    const QList<QWidget *> all = controls(window);
    // With j starting after i, each unordered pair is tested once.
    for (qsizetype i = 0; i < all.size(); ++i) {
        for (qsizetype j = i + 1; j < all.size(); ++j) {
            // QRect::intersects needs shared area, so controls that only touch do not count:
            // (0,0,10,10) and (10,0,10,10) do not overlap.
            if (!all[i]->geometry().intersects(all[j]->geometry()))
                continue;
            QString a = nameOf(all[i]);
            QString b = nameOf(all[j]);
            // Sorting the two names makes the key independent of child order, so "ok" and "cancel"
            // always give "cancel/ok". The order is by UTF-16 code units, which puts capitals
            // before lower case.
            if (b < a)
                std::swap(a, b);
            const QString pair = a + QLatin1Char('/') + b;
            if (!intended.contains(pair))
                found << pair;
        }
    }
    return found;
}

} // namespace testing
