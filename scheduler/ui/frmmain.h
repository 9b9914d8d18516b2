#pragma once

#include <QDate>
#include <QWidget>

#include <array>
#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;

namespace relay {
class SerialPort;
}

namespace zerlin {

class ScheduleEntry;
class Dialog;
class EntryList;
class LampWidget;
class Prompter;
class RouteController;
class RouteTabStrip;
class ScheduleEvaluator;
class ScheduleStore;

// The route scheduler's main window: port and address, the 16 route lamps,
// the route tabs with the list of the shown route's entries, automatic mode,
// the schedule buttons and the manual switching buttons. The logic lives in
// the store, the evaluator and the route controller; the window wires its
// controls to them.
class Frmmain : public QWidget
{
    Q_OBJECT

public:
    // Shows the editor modally and returns when it has closed; tests replace
    // it so that no dialog blocks.
    using EditorRunner = std::function<int(Dialog &)>;

    // Takes ownership of the port. The prompter answers the message boxes;
    // it is not owned and must outlive the window.
    Frmmain(relay::SerialPort *port, const QString &notePath, Prompter *prompter,
            QWidget *parent = nullptr);
    ~Frmmain() override;

    // "PC智能zerlin" and the program's own name and version.
    static QString windowCaption();

    void setEditorRunner(EditorRunner runner);
    // Today's date for a blank entry; the local date by default.
    void setToday(std::function<QDate()> today);

    // The route shown, 1 to 16, and the port and board address the next
    // opening uses.
    int route() const { return m_route; }
    int port() const { return m_port; }
    quint8 address() const { return m_address; }

    ScheduleStore &store() { return *m_store; }
    ScheduleEvaluator &evaluator() { return *m_evaluator; }
    RouteController &controller() { return *m_controller; }

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void buildControls();
    void load();

    void openSerialPort();
    void showPortState();
    void paintLamps();
    void switchRoute(int route, bool energised);
    void switchAllRoutes(bool energised);
    void applyAutomaticMode(bool on);
    void showRoute(int tab);
    // Rebuilds the list with the entries of the route shown, in store order.
    void refreshList();
    void addEntry();
    void openSelectedEntry();
    void deleteSelectedEntries();
    void deleteAllEntries();
    bool saveSchedule();
    bool addToStore(const ScheduleEntry &entry);
    void runEditor(bool isNew, const ScheduleEntry &entry);

    Prompter *m_prompter;
    ScheduleStore *m_store = nullptr;
    RouteController *m_controller = nullptr;
    ScheduleEvaluator *m_evaluator = nullptr;
    EditorRunner m_runEditor;
    std::function<QDate()> m_today = &QDate::currentDate;

    int m_route = 1;
    int m_port = 1;
    quint8 m_address = 1;

    QComboBox *CmbCom = nullptr;
    QPushButton *CmdOpen = nullptr;
    QComboBox *CmbID = nullptr;
    RouteTabStrip *SSTab2 = nullptr;
    std::array<LampWidget *, 16> Shape1{};
    EntryList *List = nullptr;
    QCheckBox *ChkAuto = nullptr;
    QPushButton *CmdAdd = nullptr;
    QPushButton *CmdDel = nullptr;
    QPushButton *CmdDelAll = nullptr;
    QPushButton *CmdSave = nullptr;
    QPushButton *CmdIn = nullptr;
    QPushButton *CmdOut = nullptr;
    QPushButton *CmdOpenAll = nullptr;
    QPushButton *CmdCloseAll = nullptr;
};

} // namespace zerlin
