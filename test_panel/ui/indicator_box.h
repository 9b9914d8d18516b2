#pragma once

#include <QFrame>
#include <QLabel>

namespace panel {

// A caption that reports a click (press and release over it), so that the
// caption over an indicator can stand for the indicator itself.
class ClickableLabel : public QLabel
{
    Q_OBJECT

public:
    using QLabel::QLabel;

signals:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
};

// One indicator: a box filled with its state's colour and a caption drawn
// over the fill.
class IndicatorBox : public QFrame
{
    Q_OBJECT

public:
    explicit IndicatorBox(QWidget *parent = nullptr);

    void setFill(const QColor &colour);
    QColor fill() const;

signals:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
};

} // namespace panel
