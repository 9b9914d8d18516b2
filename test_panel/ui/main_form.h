#pragma once

#include <QColor>
#include <QWidget>

#include <array>

class QLabel;
class QLineEdit;
class QPushButton;

namespace relay {
class SerialPort;
} // namespace relay

namespace panel {

class ClickableLabel;
class IndicatorBox;
class LinkLoop;
class Spinner;

// The test panel's only window: port and address spinners, the open/close
// button, four output and four input indicators and the all-on and all-off
// buttons. It wires its controls to the link loop and paints what the loop's
// indicators hold; the loop makes every decision.
class main_form : public QWidget
{
    Q_OBJECT

public:
    static constexpr QSize kClientSize{552, 321};

    // Takes ownership of the port.
    explicit main_form(relay::SerialPort *port, QWidget *parent = nullptr);
    ~main_form() override;

    LinkLoop &linkLoop() { return *m_loop; }

    // "Ravelto—串口控制继电器板" and the program's own name and version.
    static QString windowCaption();

private:
    void buildControls();
    void wireControls();
    void centreOnScreen();

    void clickOpenComm();
    void showPanelState();
    void showIndicator(int indicator);
    void showOpenFailure(const QString &reason);
    void clearPortNotice();

    LinkLoop *m_loop;
    // The system's colour for greyed text: the indicators' fill while closed.
    QColor m_closedColour;

    QLabel *Label3 = nullptr;
    QLineEdit *chuankou_num = nullptr;
    Spinner *VScroll2 = nullptr;
    QPushButton *open_comm = nullptr;
    QLabel *Label5 = nullptr;
    QLineEdit *add = nullptr;
    Spinner *VScroll1 = nullptr;
    // Index 0 stands for indicator 1, as everywhere the window numbers them.
    std::array<IndicatorBox *, 8> Picture1{};
    std::array<ClickableLabel *, 8> Label2{};
    std::array<QLabel *, 8> Label4{};
    QPushButton *openall = nullptr;
    QPushButton *closeall = nullptr;
};

} // namespace panel
