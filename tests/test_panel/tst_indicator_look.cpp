/*
 * Checks the pure mapping from an indicator state to the fill colour and caption the window
 * paints, and from the panel state to the open/close button's caption. Every row goes through
 * panel::indicatorFill with QColor(1, 2, 3) as the greyed colour. So only the port-closed row can
 * expect that colour back.
 */
#include "indicator_look.h"

#include <QTest>

using panel::IndicatorState;
using panel::LinkLoop;

// Registers IndicatorState with QVariant so a QTest data column can carry it.
Q_DECLARE_METATYPE(IndicatorState)

// What the window shows for each state the link loop reports.
class TestIndicatorLook : public QObject
{
    Q_OBJECT

private slots:
    void eachStateHasItsFillAndCaption_data();
    void eachStateHasItsFillAndCaption();
    void openCloseButtonNamesTheNextAction();
};

void TestIndicatorLook::eachStateHasItsFillAndCaption_data()
{
    QTest::addColumn<IndicatorState>("state");
    QTest::addColumn<QColor>("fill");
    QTest::addColumn<QString>("caption");

    // The closed fill is whatever greyed colour the window passes in.
    QTest::newRow("port closed") << IndicatorState::PortClosed << QColor(1, 2, 3)
                                 << QStringLiteral("状态未知");
    // Unknown shares the port-closed caption, so these two states differ only by their fill:
    // yellow here, the passed-in colour there.
    QTest::newRow("unknown") << IndicatorState::Unknown << QColor(255, 255, 0)
                             << QStringLiteral("状态未知");
    // Energised outputs and connected inputs share the same green but have different captions,
    // each starting with two spaces.
    QTest::newRow("output energised")
        << IndicatorState::Energised << QColor(0, 255, 0) << QStringLiteral("  吸合");
    QTest::newRow("input connected")
        << IndicatorState::Connected << QColor(0, 255, 0) << QStringLiteral("  连接");
    QTest::newRow("released") << IndicatorState::Released << QColor(255, 0, 0)
                              << QStringLiteral("  断开");
}

void TestIndicatorLook::eachStateHasItsFillAndCaption()
{
    QFETCH(IndicatorState, state);
    QFETCH(QColor, fill);
    QFETCH(QString, caption);
    // The same greyed colour is passed on every row, so a state other than PortClosed that
    // returned it would fail its comparison.
    QCOMPARE(panel::indicatorFill(state, QColor(1, 2, 3)), fill);
    QCOMPARE(panel::indicatorCaption(state), caption);
}

void TestIndicatorLook::openCloseButtonNamesTheNextAction()
{
    // The caption flips with the panel state, so each of the two panel states gets its own text.
    QCOMPARE(panel::openCommCaption(LinkLoop::PanelState::Closed), QStringLiteral("打开串口"));
    QCOMPARE(panel::openCommCaption(LinkLoop::PanelState::Open), QStringLiteral("关闭串口"));
}

QTEST_GUILESS_MAIN(TestIndicatorLook)
#include "tst_indicator_look.moc"
