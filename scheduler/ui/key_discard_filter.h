#pragma once

#include <QObject>

class QComboBox;

namespace zerlin {

// Throws away what is typed into a combo box, so its value changes only by
// picking from its opened list. A closed QComboBox would otherwise jump to
// the item whose text starts with the typed letters, step on arrow keys and
// scroll on the mouse wheel. The keys that open the list, move the focus or
// reach the window's default and cancel buttons pass (a closed box ignores
// Return and Escape); the opened list is a window of its own and is not
// filtered.
class KeyDiscardFilter : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // Installs one filter, owned by the combo box.
    static void install(QComboBox *combo);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
};

} // namespace zerlin
