#pragma once

#include <QScrollBar>

namespace panel {

// A vertical scroll bar used as a spinner: its up arrow raises the value by
// one step and its down arrow lowers it, the other way round from a scroll
// bar. The value stays within the range.
class Spinner : public QScrollBar
{
    Q_OBJECT

public:
    Spinner(int minimum, int maximum, QWidget *parent = nullptr);

protected:
    // Drawn as two arrow buttons, top and bottom half, like a spin button;
    // a scroll bar this short would show mostly its ends.
    void paintEvent(QPaintEvent *event) override;

private:
    void invertStep(int action);
};

} // namespace panel
