/*
 * Checks how relay::deviceForPort turns a port number into a device path. Windows gives COM<n> and
 * other systems give /dev/ttyS<n-1>; zero and below give nothing. An environment variable
 * RELAY_COM<n> replaces the device for that one port, and a relative value is made absolute
 * against the current directory. cleanup removes the variable after each test so an override
 * cannot leak into the next one.
 */
#include "port_mapping.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

class TestPortMapping : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void portNumberNamesTheSystemDevice();
    void portZeroHasNoDevice();
    void environmentOverridesTheDevice();
    void relativeOverrideIsMadeAbsolute();
};

void TestPortMapping::cleanup()
{
    qunsetenv("RELAY_COM3");
}

void TestPortMapping::portNumberNamesTheSystemDevice()
{
#ifdef Q_OS_WIN
    QCOMPARE(relay::deviceForPort(1), QStringLiteral("COM1"));
#else
    // Ports count from 1 while the Unix devices count from 0, so port 16 is ttyS15.
    QCOMPARE(relay::deviceForPort(1), QStringLiteral("/dev/ttyS0"));
    QCOMPARE(relay::deviceForPort(16), QStringLiteral("/dev/ttyS15"));
#endif
}

void TestPortMapping::portZeroHasNoDevice()
{
    QVERIFY(relay::deviceForPort(0).isEmpty());
    QVERIFY(relay::deviceForPort(-1).isEmpty());
}

void TestPortMapping::environmentOverridesTheDevice()
{
    qputenv("RELAY_COM3", "/dev/ttyUSB0");
    QCOMPARE(relay::deviceForPort(3), QStringLiteral("/dev/ttyUSB0"));
    // The override for port 3 leaves port 1 on its usual device.
    QCOMPARE(relay::deviceForPort(1).isEmpty(), false);
}

void TestPortMapping::relativeOverrideIsMadeAbsolute()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString old = QDir::currentPath();
    // The old directory is restored before the comparison, because a failing QCOMPARE returns at
    // once and would leave the process inside the temporary folder.
    QDir::setCurrent(dir.path());
    qputenv("RELAY_COM3", "sub/board.tty");
    // The relative path is resolved at the call, so the directory current at that moment decides
    // the result.
    const QString device = relay::deviceForPort(3);
    QDir::setCurrent(old);
    QCOMPARE(device, QDir(dir.path()).absoluteFilePath(QStringLiteral("sub/board.tty")));
}

QTEST_GUILESS_MAIN(TestPortMapping)
#include "tst_port_mapping.moc"
