/*
 * Opens the scheduler's main window over a fake serial port, with its Note.ini in a temporary
 * directory, and an entry editor built on that window. It then uses the layout helpers to check
 * that each form keeps its controls inside it, that controls don't overlap and that captions are
 * not cut off. init builds fresh forms for every test and cleanup tears them down in reverse
 * order. The last test shows the caption check can fail, by removing the style sheet from one
 * check box.
 */
#include "dialog.h"
#include "fake_serial_port.h"
#include "frmmain.h"
#include "layout_checks.h"
#include "scripted_prompter.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QDate>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSet>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTemporaryDir>
#include <QTest>

#include <array>
#include <memory>

using testing::clippedCaptions;
using testing::outsideTheWindow;
using testing::overlaps;

class TestLayoutProperties : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void mainWindowControlsLieInsideIt();
    void mainWindowControlsDoNotOverlap();
    void mainWindowCaptionsFit();
    void editorControlsLieInsideIt();
    void editorControlsDoNotOverlap();
    void editorCaptionsFit();
    void aCaptionTooWideForItsBoxIsCaught();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    ScriptedPrompter m_prompter;
    std::unique_ptr<zerlin::Frmmain> m_window;
    std::unique_ptr<zerlin::Dialog> m_editor;
};

void TestLayoutProperties::init()
{
    // Each test gets a new directory, so every window reads and writes its own Note.ini and
    // nothing carries over from an earlier test.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_window = std::make_unique<zerlin::Frmmain>(
        new FakeSerialPort, m_dir->filePath(QStringLiteral("Note.ini")), &m_prompter);
    // The window is shown so that its widgets are laid out and have real geometry before the
    // checks measure them.
    m_window->show();
    // The callback returns true for every entry, so the editor is never refused. The fixed date in
    // openBlank keeps the editor's content the same on every run.
    m_editor = std::make_unique<zerlin::Dialog>(
        1, [](const zerlin::ScheduleEntry &) { return true; }, m_window.get());
    m_editor->openBlank(QDate(2024, 6, 15));
    m_editor->show();
}

void TestLayoutProperties::cleanup()
{
    // The editor goes first because it was built with the window as its last argument, so it is
    // released while that window still exists.
    m_editor.reset();
    m_window.reset();
    m_dir.reset();
}

void TestLayoutProperties::mainWindowControlsLieInsideIt()
{
    QCOMPARE(outsideTheWindow(m_window.get()), QStringList());
}

void TestLayoutProperties::mainWindowControlsDoNotOverlap()
{
    // Each row of route numbers is a caption laid over the four lamps it
    // names, and the lamp panel's title box reaches one pixel into the
    // first row's: places of the form, meant so.
    QSet<QString> intended = {QStringLiteral("Label3_0/Label4")};
    // Caption rows, in lamp order: lamps 0–3 sit under Label4, lamps 4–7 under Label2, and so on.
    const std::array<const char *, 4> rows = {"Label4", "Label2", "Label7", "Label8"};
    // k / 4 picks the row for each lamp. For example, k = 9 gives 9 / 4 = 2, that is Label7, which
    // makes the pair "Label7/Shape1_9".
    for (int k = 0; k < 16; ++k)
        intended.insert(QStringLiteral("%1/Shape1_%2").arg(QLatin1String(rows[k / 4])).arg(k));
    // Any overlap not in the intended set appears in the returned list, so a failing compare
    // prints the names of the pair.
    QCOMPARE(overlaps(m_window.get(), intended), QStringList());
}

void TestLayoutProperties::mainWindowCaptionsFit()
{
    QCOMPARE(clippedCaptions(m_window.get()), QStringList());
}

void TestLayoutProperties::editorControlsLieInsideIt()
{
    QCOMPARE(outsideTheWindow(m_editor.get()), QStringList());
}

void TestLayoutProperties::editorControlsDoNotOverlap()
{
    // The editor has no overlaps by design, so the intended set is empty.
    QCOMPARE(overlaps(m_editor.get(), {}), QStringList());
}

void TestLayoutProperties::editorCaptionsFit()
{
    QCOMPARE(clippedCaptions(m_editor.get()), QStringList());
}

void TestLayoutProperties::aCaptionTooWideForItsBoxIsCaught()
{
    // The weekday boxes are 29 px wide; with the style's usual spacing
    // between indicator and caption, "日" does not fit.
    auto *sunday = m_editor->findChild<QCheckBox *>(QStringLiteral("Check1_6"));
    QVERIFY(sunday);
    // An empty style sheet removes whatever spacing the sheet set, so the style's own default
    // spacing applies.
    sunday->setStyleSheet(QString());
    const QStringList clipped = clippedCaptions(m_editor.get());
    // Exactly one clipped entry, and it must be the Sunday box. This shows the check catches that
    // box and flags nothing else.
    QCOMPARE(clipped.size(), 1);
    QVERIFY2(clipped.first().startsWith(QStringLiteral("Check1_6: ")), qPrintable(clipped.first()));
}

QTEST_MAIN(TestLayoutProperties)
#include "tst_layout_properties.moc"
