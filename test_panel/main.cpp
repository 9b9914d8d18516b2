/*
 * Starts the application with the panel window over a system serial port.
 */
#include "main_form.h"
#include "system_serial_port.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    panel::main_form window(new relay::SystemSerialPort);
    window.show();
    return app.exec();
}
