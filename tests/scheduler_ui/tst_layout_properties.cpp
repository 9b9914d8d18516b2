#include "dialog.h"
#include "fake_serial_port.h"
#include "frmmain.h"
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

// Properties every layout of the scheduler must have, beside the tables of
// places: each control lies inside its window, no two visible controls
// overlap unless they are meant to, and every caption fits its control with
// the style's margins.

namespace {

QList<QWidget *> controls(QWidget *window)
{
    QList<QWidget *> result;
    for (QWidget *child : window->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
        if (child->isVisibleTo(window) && !child->isWindow())
            result.append(child);
    }
    return result;
}

QString nameOf(const QWidget *widget)
{
    return widget->objectName().isEmpty() ? QString::fromLatin1(widget->metaObject()->className())
                                          : widget->objectName();
}

// The room a button's caption has: the contents rectangle the style gives
// check boxes and radio buttons beside their indicator, and for push
// buttons the control less the style's frame and margin on both sides.
int captionRoom(const QAbstractButton *button)
{
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = button->text();
    const QStyle *style = button->style();
    if (qobject_cast<const QCheckBox *>(button))
        return style->subElementRect(QStyle::SE_CheckBoxContents, &option, button).width();
    if (qobject_cast<const QRadioButton *>(button))
        return style->subElementRect(QStyle::SE_RadioButtonContents, &option, button).width();
    const int margin = style->pixelMetric(QStyle::PM_ButtonMargin, &option, button) +
                       style->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, button);
    return button->width() - 2 * margin;
}

// Captions that do not fit, as "name: needed > room".
QStringList clippedCaptions(QWidget *window)
{
    QStringList clipped;
    for (QWidget *control : controls(window)) {
        int needed = -1;
        int room = 0;
        if (auto *label = qobject_cast<QLabel *>(control)) {
            if (label->text().isEmpty() || !label->pixmap().isNull())
                continue;
            needed = label->fontMetrics().horizontalAdvance(label->text()) + 2 * label->margin() +
                     2 * label->frameWidth();
            room = label->width();
        } else if (auto *button = qobject_cast<QAbstractButton *>(control)) {
            if (button->text().isEmpty())
                continue;
            needed = button->fontMetrics().horizontalAdvance(button->text());
            room = captionRoom(button);
        }
        if (needed > room)
            clipped << QStringLiteral("%1: %2 > %3").arg(nameOf(control)).arg(needed).arg(room);
    }
    return clipped;
}

QStringList outsideTheWindow(QWidget *window)
{
    QStringList outside;
    for (QWidget *control : controls(window)) {
        if (!window->rect().contains(control->geometry()))
            outside << nameOf(control);
    }
    return outside;
}

// Overlapping pairs as "a/b", names in order, less the intended ones.
QStringList overlaps(QWidget *window, const QSet<QString> &intended)
{
    QStringList found;
    const QList<QWidget *> all = controls(window);
    for (qsizetype i = 0; i < all.size(); ++i) {
        for (qsizetype j = i + 1; j < all.size(); ++j) {
            if (!all[i]->geometry().intersects(all[j]->geometry()))
                continue;
            QString a = nameOf(all[i]);
            QString b = nameOf(all[j]);
            if (b < a)
                std::swap(a, b);
            const QString pair = a + QLatin1Char('/') + b;
            if (!intended.contains(pair))
                found << pair;
        }
    }
    return found;
}

} // namespace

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
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_window = std::make_unique<zerlin::Frmmain>(
        new FakeSerialPort, m_dir->filePath(QStringLiteral("Note.ini")), &m_prompter);
    m_window->show();
    m_editor = std::make_unique<zerlin::Dialog>(
        1, [](const zerlin::ScheduleEntry &) { return true; }, m_window.get());
    m_editor->openBlank(QDate(2024, 6, 15));
    m_editor->show();
}

void TestLayoutProperties::cleanup()
{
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
    const std::array<const char *, 4> rows = {"Label4", "Label2", "Label7", "Label8"};
    for (int k = 0; k < 16; ++k)
        intended.insert(QStringLiteral("%1/Shape1_%2").arg(QLatin1String(rows[k / 4])).arg(k));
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
    sunday->setStyleSheet(QString());
    const QStringList clipped = clippedCaptions(m_editor.get());
    QCOMPARE(clipped.size(), 1);
    QVERIFY2(clipped.first().startsWith(QStringLiteral("Check1_6: ")), qPrintable(clipped.first()));
}

QTEST_MAIN(TestLayoutProperties)
#include "tst_layout_properties.moc"
