/*
 * Checks that the service's logging category is named zerlin.service and lets info and warning
 * messages through while debug messages stay off.
 */
#include "service_log.h"

#include <QTest>

using namespace zerlin;

class TestServiceLog : public QObject
{
    Q_OBJECT

private slots:
    void serviceCategoryLogsInfoButNotDebug();
};

void TestServiceLog::serviceCategoryLogsInfoButNotDebug()
{
    QCOMPARE(QByteArray(lcService().categoryName()), QByteArray("zerlin.service"));
    QVERIFY(lcService().isInfoEnabled());
    QVERIFY(lcService().isWarningEnabled());
    QVERIFY(!lcService().isDebugEnabled());
}

QTEST_GUILESS_MAIN(TestServiceLog)
#include "tst_service_log.moc"
