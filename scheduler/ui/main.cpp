/*
 * Starts the application, reads the command-line options for the schedule file, and shows the main
 * window on the system serial port.
 */
#include "frmmain.h"
#include "message_box_prompter.h"
#include "system_serial_port.h"
#include "zerlin_options.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QIcon>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("zerlin"));
    QApplication::setApplicationVersion(QStringLiteral(ZERLIN_VERSION));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/zerlin/zerlin.svg")));

    QCommandLineParser parser;
    zerlin::addZerlinOptions(parser);
    parser.process(app);

    // The prompter is declared before the window so that it is destroyed after it. It gets the
    // window only after construction, so a message during loading is parented by the active modal
    // widget, or none.
    zerlin::MessageBoxPrompter prompter;
    zerlin::Frmmain window(new relay::SystemSerialPort,
                           zerlin::scheduleFile(parser, QCoreApplication::applicationDirPath()),
                           &prompter);
    prompter.setWindow(&window);
    window.show();
    return app.exec();
}
