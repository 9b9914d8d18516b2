/*
 * Tests raiseOpenFileLimit by lowering this process's soft RLIMIT_NOFILE to 32 and calling it. It
 * then checks that the soft limit now equals the hard one and that the returned value is that hard
 * limit.
 */
#include "open_file_limit.h"

#include <QTest>

#include <sys/resource.h>

using namespace zerlin;

class TestOpenFileLimit : public QObject
{
    Q_OBJECT

private slots:
    void softLimitIsRaisedToTheHardOne();
};

void TestOpenFileLimit::softLimitIsRaisedToTheHardOne()
{
    rlimit limit{};
    QCOMPARE(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_max < 64)
        QSKIP("the hard limit is too low to lower the soft one");
    limit.rlim_cur = 32;
    QCOMPARE(::setrlimit(RLIMIT_NOFILE, &limit), 0);

    const std::optional<quint64> raised = raiseOpenFileLimit();

    rlimit now{};
    QCOMPARE(::getrlimit(RLIMIT_NOFILE, &now), 0);
    QCOMPARE(now.rlim_cur, limit.rlim_max);
    QVERIFY(raised);
    QCOMPARE(*raised, quint64(limit.rlim_max));
}

QTEST_GUILESS_MAIN(TestOpenFileLimit)
#include "tst_open_file_limit.moc"
