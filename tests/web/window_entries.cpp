// Opens the scheduler window on a Note.ini, shows one route's tab as a click
// would, and prints the rows of its entry list, one a line: the entry's
// number, a tab, the text the window shows. Lets the browser test check that
// a schedule edited on the page is what the desktop window shows.
//
// Usage: window_entries NOTE.INI ROUTE   (QT_QPA_PLATFORM=offscreen)
#include "fake_serial_port.h"
#include "frmmain.h"
#include "route_tab_strip.h"
#include "scripted_prompter.h"

#include <QAbstractButton>
#include <QApplication>
#include <QTreeWidget>

#include <cstdio>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    bool isNumber = false;
    const int route = arguments.value(2).toInt(&isNumber);
    if (arguments.size() != 3 || !isNumber || route < 1 ||
        route > zerlin::RouteTabStrip::kTabCount) {
        std::fputs("usage: window_entries NOTE.INI ROUTE\n", stderr);
        return 64;
    }
    // The window never opens its port here: the list is all that is read.
    ScriptedPrompter prompter;
    zerlin::Frmmain window(new FakeSerialPort, arguments[1], &prompter);
    window.show();
    auto *tabs = window.findChild<zerlin::RouteTabStrip *>(QStringLiteral("SSTab2"));
    auto *list = window.findChild<QTreeWidget *>(QStringLiteral("List"));
    if (!tabs || !list) {
        std::fputs("window_entries: the window has no route tabs or entry list\n", stderr);
        return 70;
    }
    tabs->tabButton(route - 1)->click();
    for (const ScriptedPrompter::Shown &shown : std::as_const(prompter.shown))
        std::fprintf(stderr, "window said: %s\n", qPrintable(shown.text));
    for (int row = 0; row < list->topLevelItemCount(); ++row) {
        const QTreeWidgetItem *item = list->topLevelItem(row);
        std::printf("%d\t%s\n", item->data(0, Qt::UserRole).toInt(), qPrintable(item->text(0)));
    }
    return 0;
}
