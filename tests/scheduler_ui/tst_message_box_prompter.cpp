/*
 * Drives MessageBoxPrompter's inform, confirm and question methods against real QMessageBox
 * dialogs. Before each prompter call, a test queues answerNextBox. The prompter's call blocks in
 * the box's own event loop, and the queued callback runs inside that loop. It records the box's
 * title, text and sorted button captions into a Seen, then clicks a button or presses Escape. That
 * closes the box and lets the prompter return its result. Data rows pick the way of answering by
 * an int "how" and give the result expected.
 */
#include "message_box_prompter.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <functional>

using zerlin::MessageBoxPrompter;
using zerlin::Prompter;

// Registering Prompter::Answer with the meta-type system lets QTest hold it in a data column and
// read it back with QFETCH.
Q_DECLARE_METATYPE(Prompter::Answer)

namespace {

// What the box showed before the test answered it.
struct Seen
{
    // These fields are filled only if a QMessageBox was the active modal widget when the timer
    // fired.
    QString title;
    QString text;
    QStringList captions;
    // This stays false when no box appeared, and each test checks it after the prompter returns.
    bool found = false;
};

// Answers the next message box from inside its own event loop, the moment it
// is shown. `answer` gets the box; it clicks a button or closes it.
void answerNextBox(Seen *seen, std::function<void(QMessageBox *)> answer)
{
    // The timer must be queued before the prompter is called, because the call does not return
    // until the box is closed. A zero delay makes the callback run at the first pass of event
    // processing, which happens in the box's event loop.
    QTimer::singleShot(0, qApp, [seen, answer] {
        // qobject_cast gives null when there is no modal widget, or when the modal widget is not a
        // QMessageBox.
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return; // the box did not come: the test fails on `found`
        seen->found = true;
        seen->title = box->windowTitle();
        seen->text = box->text();
        for (QAbstractButton *button : box->buttons())
            seen->captions.append(button->text());
        // Sorting removes any dependence on button order. QString compares UTF-16 code units, so
        // "取消" sorts before "确定", and the expected lists are written in that sorted order.
        seen->captions.sort();
        answer(box);
    });
}

std::function<void(QMessageBox *)> click(QMessageBox::StandardButton which)
{
    // The returned function clicks the box's standard button of the given kind, as if the user had
    // pressed it.
    return [which](QMessageBox *box) { box->button(which)->click(); };
}

std::function<void(QMessageBox *)> pressEscape()
{
    // Escape closes the box through its escape handling rather than through a clicked button. The
    // rows named "Escape closes the box" cover this path.
    return [](QMessageBox *box) { QTest::keyClick(box, Qt::Key_Escape); };
}

} // namespace

class TestMessageBoxPrompter : public QObject
{
    Q_OBJECT

private slots:
    void informShowsTheTextWithAnOkButton();
    void confirmIsTrueOnlyForOk_data();
    void confirmIsTrueOnlyForOk();
    void questionReportsTheButton_data();
    void questionReportsTheButton();
};

void TestMessageBoxPrompter::informShowsTheTextWithAnOkButton()
{
    MessageBoxPrompter prompter;
    Seen seen;
    answerNextBox(&seen, click(QMessageBox::Ok));
    prompter.inform(QStringLiteral("提示"), QStringLiteral("保存成功！"));
    QVERIFY(seen.found);
    QCOMPARE(seen.title, QStringLiteral("提示"));
    QCOMPARE(seen.text, QStringLiteral("保存成功！"));
    // A single caption shows that inform offers exactly one button.
    QCOMPARE(seen.captions, QStringList{QStringLiteral("确定")});
}

void TestMessageBoxPrompter::confirmIsTrueOnlyForOk_data()
{
    QTest::addColumn<int>("how");
    QTest::addColumn<bool>("confirmed");
    QTest::newRow("OK") << 0 << true;
    QTest::newRow("Cancel") << 1 << false;
    QTest::newRow("Escape closes the box") << 2 << false;
}

void TestMessageBoxPrompter::confirmIsTrueOnlyForOk()
{
    QFETCH(int, how);
    QFETCH(bool, confirmed);
    MessageBoxPrompter prompter;
    Seen seen;
    // how is 0 for OK, 1 for Cancel and 2 for Escape. The data rows expect true only for 0.
    answerNextBox(&seen, how == 0   ? click(QMessageBox::Ok)
                         : how == 1 ? click(QMessageBox::Cancel)
                                    : pressEscape());
    QCOMPARE(prompter.confirm(QStringLiteral("提示"), QStringLiteral("删除当前信息吗？")),
             confirmed);
    QVERIFY(seen.found);
    QCOMPARE(seen.captions, QStringList({QStringLiteral("取消"), QStringLiteral("确定")}));
}

void TestMessageBoxPrompter::questionReportsTheButton_data()
{
    QTest::addColumn<int>("how");
    QTest::addColumn<Prompter::Answer>("answer");
    QTest::newRow("Yes") << 0 << Prompter::Answer::Yes;
    QTest::newRow("No") << 1 << Prompter::Answer::No;
    QTest::newRow("Cancel") << 2 << Prompter::Answer::Cancel;
    QTest::newRow("Escape closes the box") << 3 << Prompter::Answer::Cancel;
}

void TestMessageBoxPrompter::questionReportsTheButton()
{
    QFETCH(int, how);
    QFETCH(Prompter::Answer, answer);
    MessageBoxPrompter prompter;
    Seen seen;
    const QMessageBox::StandardButton buttons[] = {QMessageBox::Yes, QMessageBox::No,
                                                   QMessageBox::Cancel};
    // how values 0–2 index the three buttons, and 3 presses Escape, which the data expects to
    // report Cancel.
    answerNextBox(&seen, how < 3 ? click(buttons[how]) : pressEscape());
    QCOMPARE(prompter.question(QStringLiteral("提示"), QStringLiteral("信息已修改，保存吗？")),
             answer);
    QVERIFY(seen.found);
    QCOMPARE(seen.title, QStringLiteral("提示"));
    // All three captions, in sorted order, show that question offers Yes, No and Cancel.
    QCOMPARE(seen.captions,
             QStringList({QStringLiteral("取消"), QStringLiteral("否"), QStringLiteral("是")}));
}

QTEST_MAIN(TestMessageBoxPrompter)
#include "tst_message_box_prompter.moc"
