#include "frmmain.h"
#include "message_box_prompter.h"
#include "note_file.h"
#include "system_serial_port.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("zerlin"));
    QApplication::setApplicationVersion(QStringLiteral(ZERLIN_VERSION));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/zerlin/zerlin.svg")));

    zerlin::MessageBoxPrompter prompter;
    zerlin::Frmmain window(new relay::SystemSerialPort,
                           zerlin::noteFilePath(QCoreApplication::applicationDirPath()), &prompter);
    prompter.setWindow(&window);
    window.show();
    return app.exec();
}
