#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

class QWidget;

// Properties every window layout must have, beside the tables of places:
// each control lies inside its window, no two visible controls overlap unless
// they are meant to, and every caption fits its control with the style's
// margins.
namespace testing {

// The visible controls directly inside `window`.
QList<QWidget *> controls(QWidget *window);
// Captions of `window`'s controls (and of their children when `deep`) that
// do not fit, as "name: needed > room".
QStringList clippedCaptions(QWidget *window, bool deep = false);
// Controls that reach out of the window.
QStringList outsideTheWindow(QWidget *window);
// Overlapping pairs as "a/b", names in order, less the intended ones.
QStringList overlaps(QWidget *window, const QSet<QString> &intended);

} // namespace testing
