// An entry as the service's clients send it: the JSON the service gives for
// an entry read back into one, and each way a body can fail to be one said
// in a sentence.
#include "companion_entry_json.h"

#include <QJsonDocument>
#include <QTest>

using zerlin::CompanionEntry;

namespace {

// Parses the bytes as JSON and takes the top-level object. Text that is not JSON, or JSON that is
// not an object, gives an empty object, so a malformed body would read as an empty one.
QJsonObject object(const QByteArray &json)
{
    return QJsonDocument::fromJson(json).object();
}

// Gives the reader's sentence when it refused the body, or an empty string when it gave an entry,
// so it can stand as the failure message of QVERIFY2 in either case.
QString reasonOf(const std::variant<CompanionEntry, QString> &read)
{
    const QString *reason = std::get_if<QString>(&read);
    return reason ? *reason : QString();
}

} // namespace

// Data-driven Qt Test slots: each _data slot builds a table of rows, and QTest runs the slot of
// the same name without the suffix once per row, fetching the columns by name.
class TestCompanionEntryJson : public QObject
{
    Q_OBJECT

private slots:
    void entriesAreReadAsTheFileWouldHoldThem_data();
    void entriesAreReadAsTheFileWouldHoldThem();
    void theServicesOwnAnswerReadsBackToTheSameEntry();
    void bodiesThatAreNoEntrySayWhy_data();
    void bodiesThatAreNoEntrySayWhy();
    void noteIniHoldsPlainClockEntriesOnly_data();
    void noteIniHoldsPlainClockEntriesOnly();
};

// The rows give a body, the id it should yield (empty when the body names none) and the entry's
// text form. Comparing text() checks every field at once, in the companion file's own wording.
void TestCompanionEntryJson::entriesAreReadAsTheFileWouldHoldThem_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("text");
    // With no "kind" field, a body that has a "time" is expected to read as a clock entry.
    QTest::newRow("clock, kind left out")
        << QByteArray(R"({"route":3,"state":"on","time":"06:30:00","days":"daily"})") << ""
        << "route 3 on 06:30:00 daily";
    // The weekdays arrive as [5,1] and come back sorted as "1,5", and offset 15 is written with
    // its sign as "+15", so the text does not depend on the order or form of the body.
    QTest::newRow("sun with everything")
        << QByteArray(R"({"id":"porch-on","route":3,"state":"on","kind":"sun","event":"sunset",
              "offset":15,"not_before":"17:00","not_after":"22:30","days":{"weekdays":[5,1]},
              "random":10,"season":{"from":"11-01","to":"02-28"},"holidays":"skip"})")
        << "porch-on"
        << "route 3 on sunset +15 not-before 17:00 not-after 22:30 weekdays 1,5 random 10 "
           "season 11-01..02-28 holidays skip";
    // A negative offset keeps its minus sign, and -360 is the lowest the reader takes, as the
    // "offset past -360" failure row shows.
    QTest::newRow("sun before dawn, one date")
        << QByteArray(R"({"route":16,"state":"off","kind":"sun","event":"dawn","offset":-360,
              "days":{"date":"2027-01-02"}})")
        << ""
        << "route 16 off dawn -360 date 2027-01-02";
    // JSON null on an optional field counts as the field left out, so neither an id nor a random,
    // season or holidays option appears in the text.
    QTest::newRow("nulls are fields left out")
        << QByteArray(R"({"id":null,"route":1,"state":"off","time":"23:59:59","days":"daily",
              "random":null,"season":null,"holidays":null})")
        << ""
        << "route 1 off 23:59:59 daily";
    // "key" and "source" are let through and dropped, while the "misspelt option" row shows that
    // an unknown field is refused. A client can therefore send back an entry as the service gave
    // it.
    QTest::newRow("what the service said is not read")
        << QByteArray(R"({"key":"0301","source":"note","route":2,"state":"on",
              "time":"00:00:00","days":"daily","random":60,"holidays":"only"})")
        << ""
        << "route 2 on 00:00:00 daily random 60 holidays only";
}

// The QVERIFY2 stops the row with the reader's sentence before std::get can throw on the wrong
// alternative.
void TestCompanionEntryJson::entriesAreReadAsTheFileWouldHoldThem()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, id);
    QFETCH(QString, text);
    const auto read = zerlin::companionEntryFromJson(object(json));
    QVERIFY2(std::holds_alternative<CompanionEntry>(read), qPrintable(reasonOf(read)));
    const CompanionEntry &entry = std::get<CompanionEntry>(read);
    QCOMPARE(entry.id, id);
    QCOMPARE(entry.text(), text);
}

// Each text becomes an entry named e1, goes out through companionEntryJson and is read back. It
// must equal the first entry field by field, so the writer and the reader agree on every option, a
// date rule and a sun event with no offset among them.
void TestCompanionEntryJson::theServicesOwnAnswerReadsBackToTheSameEntry()
{
    for (const char *text :
         {"route 3 on sunset +15 not-before 17:00 not-after 22:30 weekdays 1,5 random 10 "
          "season 11-01..02-28 holidays skip",
          "route 9 off 00:00:10 date 2027-01-01", "route 5 on dusk daily holidays only"}) {
        // The texts are taken to be valid; std::get throws std::bad_variant_access if fromText
        // refuses one.
        const CompanionEntry entry = std::get<CompanionEntry>(
            CompanionEntry::fromText(QStringLiteral("e1"), QString::fromLatin1(text)));
        const auto read = zerlin::companionEntryFromJson(zerlin::companionEntryJson(entry));
        QVERIFY2(std::holds_alternative<CompanionEntry>(read), text);
        QCOMPARE(std::get<CompanionEntry>(read), entry);
    }
}

// The rows pair a body with a part of the sentence expected for it. The two lambdas build a valid
// sun or clock body and put the extra fields in before the closing brace, so each extra string
// must begin with a comma.
void TestCompanionEntryJson::bodiesThatAreNoEntrySayWhy_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("reason");
    const auto sun = [](const char *more) {
        return QByteArray(
                   R"({"route":3,"state":"on","kind":"sun","event":"sunset","days":"daily")") +
               more + '}';
    };
    const auto clock = [](const char *more) {
        return QByteArray(R"({"route":3,"state":"on","time":"10:00:00","days":"daily")") + more +
               '}';
    };
    QTest::newRow("misspelt option") << clock(R"(,"randum":5)") << "'randum' is no field";
    // The base body already holds "route":3, so these rows carry the key twice. Because route 3
    // alone is valid, the failure shows that the later value is the one read.
    QTest::newRow("route 0") << clock(R"(,"route":0)") << "the route must be 1 to 16";
    QTest::newRow("route 17") << clock(R"(,"route":17)") << "the route must be 1 to 16";
    // The string "3" spells a valid route but is refused: the JSON type matters, not only the
    // value.
    QTest::newRow("route as text") << clock(R"(,"route":"3")") << "route must be a number";
    QTest::newRow("half a state") << clock(R"(,"state":"half")") << "state must be";
    QTest::newRow("other kind") << clock(R"(,"kind":"moon")") << "kind must be";
    // A clock time in JSON needs its seconds, as hh:mm:ss, and its hour runs to 23 only.
    QTest::newRow("clock without seconds") << clock(R"(,"time":"10:00")") << "time must be";
    QTest::newRow("hour 24") << clock(R"(,"time":"24:00:00")") << "time must be";
    // Offsets and bounds belong to sun entries only. On a clock entry they are refused rather than
    // ignored.
    QTest::newRow("offset on a clock entry") << clock(R"(,"offset":5)") << "offset belongs";
    QTest::newRow("bound on a clock entry")
        << clock(R"(,"not_before":"17:00")") << "not_before belongs";
    // This body is written out in full because the sun lambda always supplies an event.
    QTest::newRow("no event") << QByteArray(R"({"route":3,"state":"on","kind":"sun",
                                    "days":"daily"})")
                              << "event must be";
    QTest::newRow("moonrise") << sun(R"(,"event":"moonrise")") << "event must be";
    QTest::newRow("sun with a time") << sun(R"(,"time":"10:00:00")") << "has no time";
    QTest::newRow("offset past +360") << sun(R"(,"offset":361)") << "-360 to +360";
    QTest::newRow("offset past -360") << sun(R"(,"offset":-400)") << "-360 to +360";
    // 1.5 is a valid JSON number but not a whole one, and offsets are counted in whole minutes.
    QTest::newRow("offset in halves") << sun(R"(,"offset":1.5)") << "whole minutes";
    // Bounds are hh:mm without seconds, unlike the hh:mm:ss of a clock time.
    QTest::newRow("bound with seconds")
        << sun(R"(,"not_after":"22:30:00")") << "not_after must be hh:mm";
    // A not_before of 22:00 after a not_after of 17:00 is refused. The sentence uses the text
    // form's hyphenated option names, not the JSON field names.
    QTest::newRow("bounds crossed") << sun(R"(,"not_before":"22:00","not_after":"17:00")")
                                    << "not-before must not come after not-after";
    QTest::newRow("no days") << QByteArray(R"({"route":3,"state":"on","time":"10:00:00"})")
                             << "days must be";
    // Weekdays run from 1 to 7 and the list may not be empty. A date must exist and fall in the
    // years 2000 to 2099.
    QTest::newRow("weekday 8") << clock(R"(,"days":{"weekdays":[1,8]})") << "weekdays are 1";
    QTest::newRow("no weekday") << clock(R"(,"days":{"weekdays":[]})") << "at least one";
    QTest::newRow("no such date") << clock(R"(,"days":{"date":"2027-02-30"})") << "YYYY-MM-DD";
    QTest::newRow("date of 1999") << clock(R"(,"days":{"date":"1999-12-31"})")
                                  << "no date of 2000 to 2099";
    // The random window takes 0 to 60 minutes at both ends, so 61 and -1 are refused while 60
    // reads, as in an earlier row.
    QTest::newRow("random 61") << clock(R"(,"random":61)") << "0 to 60 minutes";
    QTest::newRow("random -1") << clock(R"(,"random":-1)") << "0 to 60 minutes";
    // A season needs both "from" and "to", each a real month and day, so 02-30 is refused as well.
    QTest::newRow("season of 02-30")
        << clock(R"(,"season":{"from":"02-30","to":"03-10"})") << "season must be";
    QTest::newRow("season without end")
        << clock(R"(,"season":{"from":"11-01"})") << "season must be";
    QTest::newRow("holidays sometimes")
        << clock(R"(,"holidays":"sometimes")") << "holidays must be";
    // Four digits such as 0301 are refused as a name, which is the form the last test's Note.ini
    // key takes.
    QTest::newRow("name with a space") << clock(R"(,"id":"porch on")") << "the name must be";
    QTest::newRow("name of Note.ini") << clock(R"(,"id":"0301")") << "the name must be";
}

// The first check keeps a row whose JSON is malformed from passing as a refusal of an empty
// object. The reason is matched as a substring, so a row need only name the part that matters.
void TestCompanionEntryJson::bodiesThatAreNoEntrySayWhy()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, reason);
    QVERIFY2(!QJsonDocument::fromJson(json).isNull(), json.constData());
    const auto read = zerlin::companionEntryFromJson(object(json));
    QVERIFY(std::holds_alternative<QString>(read));
    QVERIFY2(reasonOf(read).contains(reason), qPrintable(reasonOf(read)));
}

// The rows give a companion text, whether Note.ini's entries skip holidays, and whether the entry
// can be held in Note.ini.
void TestCompanionEntryJson::noteIniHoldsPlainClockEntriesOnly_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("skipHolidays"); // what Note.ini's entries do on holidays
    QTest::addColumn<bool>("held");
    // Only plain clock entries with a weekday list or a date fit. Random and season do not. The
    // holidays option must match the policy: "holidays skip" fits only when Note.ini skips, and an
    // entry without one does not fit when it skips.
    QTest::newRow("plain clock") << "route 3 on 06:30:05 weekdays 1,7" << false << true;
    QTest::newRow("one date") << "route 3 on 06:30:05 date 2027-03-28" << false << true;
    QTest::newRow("random") << "route 3 on 06:30:05 daily random 1" << false << false;
    QTest::newRow("season") << "route 3 on 06:30:05 daily season 01-01..01-31" << false << false;
    QTest::newRow("holidays skip") << "route 3 on 06:30:05 daily holidays skip" << false << false;
    QTest::newRow("skip as Note.ini does")
        << "route 3 on 06:30:05 daily holidays skip" << true << true;
    QTest::newRow("run where Note.ini skips") << "route 3 on 06:30:05 daily" << true << false;
    // A sun entry has no fixed clock time, so it is never held.
    QTest::newRow("sun") << "route 3 on sunrise daily" << false << false;
}

// noteEntryOf gives a ScheduleEntry only for rows marked held. The rest end there, since
// has_value() was already checked against the row.
void TestCompanionEntryJson::noteIniHoldsPlainClockEntriesOnly()
{
    QFETCH(QString, text);
    QFETCH(bool, skipHolidays);
    QFETCH(bool, held);
    const zerlin::HolidayPolicy policy =
        skipHolidays ? zerlin::HolidayPolicy::Skip : zerlin::HolidayPolicy::Run;
    const CompanionEntry entry =
        std::get<CompanionEntry>(CompanionEntry::fromText(QStringLiteral("e1"), text));
    const std::optional<zerlin::ScheduleEntry> note = zerlin::noteEntryOf(entry, policy);
    QCOMPARE(note.has_value(), held);
    if (!note)
        return;
    // Back in the companion file's terms it is the same entry, named by its
    // key.
    zerlin::ScheduleEntry numbered = *note;
    // With number 1, companionEntryOf names the entry 0301. The id is then put back so that the
    // comparison checks every other field for a lossless round trip.
    numbered.number = 1;
    CompanionEntry back = zerlin::companionEntryOf(numbered, policy);
    QCOMPARE(back.id, QStringLiteral("0301"));
    back.id = entry.id;
    QCOMPARE(back, entry);
}

// QTEST_GUILESS_MAIN runs the slots under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestCompanionEntryJson)
#include "tst_companion_entry_json.moc"
