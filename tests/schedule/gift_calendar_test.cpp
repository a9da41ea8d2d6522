/*
 * Tests GiftCalendar, which keeps scheduled sends as events in an iCalendar file under the data
 * home through IcalEventStore. Each test starts from a temporary home with calendar access
 * granted, and its store and calendar both use Berlin time. peer runs a Python iCalendar script as
 * a separate process with a dump, move or delete command and parses the JSON it prints, so the
 * file is also checked by an outside reader and edited from outside. The tests cover access, round
 * trips, outside edits, foreign content left intact, refusal to write files that cannot be fully
 * read, typed control characters, crash safety and change notification.
 */
#include "schedule/gift_calendar.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/process.h"
#include "schedule/atomic_file.h"
#include "schedule/ical_event_store.h"
#include "schedule_test_support.h"

namespace posella {
namespace {

using namespace posella::testing;

// Reads the whole file as raw bytes. A missing file yields an empty string.
std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Writes the text verbatim and creates parent directories first, so a file can be planted before
// the store has ever written one.
void spill(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Returns 0 when stat fails. An unchanged inode together with unchanged bytes shows the file was
// left alone.
ino_t inode(const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

// Another calendar application: Debian's python3-icalendar, run on the file.
QJsonObject peer(const QStringList& arguments) {
    QProcess python;
    python.start(
        QStringLiteral("/usr/bin/python3"),
        QStringList{QStringLiteral(POSELLA_SOURCE_DIR "/tests/schedule/ical_peer.py")} + arguments);
    // waitForFinished(-1) waits with no time limit. A nonzero exit code prints the script's
    // stderr.
    EXPECT_TRUE(python.waitForFinished(-1));
    EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    // Output that is not a JSON object yields an empty object, and the callers' lookups then fail
    // on it.
    return QJsonDocument::fromJson(python.readAllStandardOutput()).object();
}

// Finds the peer's event by UID. A missing event records a failure and returns an empty object, so
// the caller's field checks fail instead of crashing.
QJsonObject peerEvent(const QJsonObject& dump, const std::string& uid) {
    for (const auto& value : dump.value(QLatin1String("events")).toArray()) {
        const QJsonObject event = value.toObject();
        if (event.value(QLatin1String("uid")).toString().toStdString() == uid) return event;
    }
    ADD_FAILURE() << "the peer does not see event " << uid;
    return {};
}

// Reads a string field, or a string one object further down when inner is given. A missing or
// non-string value reads as empty.
std::string field(const QJsonObject& object, const char* key, const char* inner = nullptr) {
    QJsonValue value = object.value(QLatin1String(key));
    if (inner) value = value.toObject().value(QLatin1String(inner));
    return value.toString().toStdString();
}

// Each send gets a fresh random id, so several sends in one test never collide. The seed chooses
// which valid code it carries.
ScheduledSend sendAt(sys_seconds fire, std::string recipient, uint32_t seed = 7) {
    ScheduledSend send = sampleSend(fire);
    send.id = QUuid::createUuid();
    send.recipient = std::move(recipient);
    send.code = validCode(seed);
    return send;
}

class GiftCalendarTest : public TemporaryHome {
  protected:
    void SetUp() override {
        TemporaryHome::SetUp();
        // Dates inside problem messages are formatted with this locale, which is what the expected
        // US-English strings assume.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        // Access is granted by default, and tests that need another state change the setting.
        settings().setString("calendarAccess", "granted");
        file = IcalEventStore::defaultPath();
        // The store and the calendar share the Berlin zone, which decides the local times written
        // to the file.
        store = std::make_unique<IcalEventStore>(file, berlin);
        calendar = std::make_unique<GiftCalendar>(*store, berlin);
    }
    // Clears the before-replace hook so no test leaves one installed.
    void TearDown() override { setBeforeReplaceHookForTesting(nullptr); }

    // Saves in order and keeps only the successes, so a failed save also shows as a shorter
    // result.
    std::vector<ScheduledSend> saveAll(const std::vector<ScheduledSend>& sends) {
        std::vector<ScheduledSend> saved;
        for (const auto& send : sends) {
            auto s = calendar->save(send);
            EXPECT_TRUE(s.has_value());
            if (s) saved.push_back(*s);
        }
        return saved;
    }

    // A fixed "now" keeps the load window the same on every run.
    const sys_seconds now = at(2026, 12, 12, 12, 0);
    const QTimeZone berlin{"Europe/Berlin"};
    std::filesystem::path file;
    std::unique_ptr<IcalEventStore> store;
    std::unique_ptr<GiftCalendar> calendar;
};

TEST_F(GiftCalendarTest, KeepsItsFileUnderTheDataHome) {
    EXPECT_EQ(file, dataHome / "Posella" / "Posella.ics");
}

TEST_F(GiftCalendarTest, AccessFollowsTheSetting) {
    // Only "granted" and "denied" are recognised. An absent setting and any other value both mean
    // notAsked.
    const std::pair<std::optional<std::string>, GiftCalendar::Access> cases[] = {
        {"granted", GiftCalendar::Access::granted},
        {"denied", GiftCalendar::Access::denied},
        {std::nullopt, GiftCalendar::Access::notAsked},
        {"maybe", GiftCalendar::Access::notAsked},
    };
    for (const auto& [value, access] : cases) {
        if (value) {
            settings().setString("calendarAccess", *value);
        } else {
            settings().remove("calendarAccess");
        }
        EXPECT_EQ(calendar->access(), access) << value.value_or("(absent)");
    }
}

TEST_F(GiftCalendarTest, AsksForAccessOnceAndNeverWhenHeadless) {
    settings().remove("calendarAccess");
    int asked = 0;
    std::optional<bool> answer;
    const auto remember = [&](bool granted) { answer = granted; };

    // With no access prompt installed, the request is answered false and the stored state stays
    // notAsked.
    calendar->requestAccess(remember);
    EXPECT_EQ(answer, false) << "no prompt: refused";
    EXPECT_EQ(calendar->access(), GiftCalendar::Access::notAsked);

    store->setAccessPrompt([&] {
        ++asked;
        return false;
    });
    // A headless run never shows the prompt.
    setHeadlessRun(true);
    calendar->requestAccess(remember);
    setHeadlessRun(false);
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(answer, false);

    // The prompt refuses once. The refusal is stored as denied, and later requests are answered
    // from the setting without asking.
    calendar->requestAccess(remember);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(calendar->access(), GiftCalendar::Access::denied);
    calendar->requestAccess(remember);
    EXPECT_EQ(asked, 1) << "a refusal is not asked again";

    // Clearing the setting allows a new prompt, and a grant is stored as "granted".
    settings().remove("calendarAccess");
    store->setAccessPrompt([&] {
        ++asked;
        return true;
    });
    calendar->requestAccess(remember);
    EXPECT_EQ(answer, true);
    EXPECT_EQ(calendar->access(), GiftCalendar::Access::granted);
    EXPECT_EQ(settings().string("calendarAccess"), "granted");
}

TEST_F(GiftCalendarTest, SendsBecomeEventsAndReadBackEarliestFirst) {
    // It is saved first but dated later, so the load order has to come from the dates, not from
    // insertion.
    ScheduledSend late = sendAt(at(2027, 6, 1, 17, 45, 12), "");
    late.note = "Two\nlines";
    const ScheduledSend early = sendAt(at(2027, 1, 5, 8, 30), "ann@example.com");
    const auto saved = saveAll({late, early});
    ASSERT_EQ(saved.size(), 2u);
    for (const auto& s : saved) ASSERT_TRUE(s.eventIdentifier && !s.eventIdentifier->empty());

    const auto loaded = calendar->loadSends(now);
    EXPECT_TRUE(loaded.problems.empty());
    // saved[1] is the January send, so it comes before June.
    EXPECT_EQ(loaded.sends, (std::vector<ScheduledSend>{saved[1], saved[0]}));
}

TEST_F(GiftCalendarTest, AnotherCalendarApplicationReadsTheEvents) {
    ScheduledSend withRecipient = sendAt(at(2027, 1, 5, 8, 30), "ann@example.com");
    // No line break or backslash in the note: python3-icalendar 4.0.3 unescapes text in the wrong
    // order and misreads the payload's JSON escapes ("\\n", "\\\\"); libical writes them correctly.
    withRecipient.note = "Für \"dich\", with a comma; a semicolon and a/slash";
    // The seconds must survive, and July falls in Berlin summer time.
    const ScheduledSend summer = sendAt(at(2027, 7, 14, 16, 0, 30), "");
    const auto saved = saveAll({withRecipient, summer});
    ASSERT_EQ(saved.size(), 2u);

    const QJsonObject dump = peer({QStringLiteral("dump"), QString::fromStdString(file.string())});
    EXPECT_TRUE(
        dump.value(QLatin1String("timezones")).toArray().contains(QLatin1String("Europe/Berlin")));

    // Berlin is UTC+1 in January and UTC+2 in July. So 08:30Z reads 09:30 local and 16:00:30Z
    // reads 18:00:30, and each event ends 15 minutes after it starts.
    const struct {
        ScheduledSend send;
        std::string title, startLocal, startUtc, endLocal;
    } cases[] = {
        {saved[0], "Posella for ann@example.com", "2027-01-05T09:30:00", "2027-01-05T08:30:00Z",
         "2027-01-05T09:45:00"},
        {saved[1], "Posella \u2014 send a gift", "2027-07-14T18:00:30", "2027-07-14T16:00:30Z",
         "2027-07-14T18:15:30"},
    };
    for (const auto& c : cases) {
        const QJsonObject event = peerEvent(dump, *c.send.eventIdentifier);
        EXPECT_EQ(field(event, "summary"), c.title);
        EXPECT_EQ(field(event, "start", "local"), c.startLocal);
        EXPECT_EQ(field(event, "start", "utc"), c.startUtc);
        EXPECT_EQ(field(event, "start", "tzid"), "Europe/Berlin");
        EXPECT_EQ(field(event, "start", "zone"), "Europe/Berlin");
        EXPECT_EQ(field(event, "end", "local"), c.endLocal);
        EXPECT_EQ(field(event, "end", "tzid"), "Europe/Berlin");
        // The event URL carries the gift code.
        EXPECT_EQ(field(event, "url"), "posella://gift?code=" + c.send.code);
        // The description written by the first save holds the notes of the send as it was before
        // it had an event identifier.
        ScheduledSend written = c.send;
        written.eventIdentifier.reset();
        EXPECT_EQ(field(event, "description"), notes(written));
    }
}

TEST_F(GiftCalendarTest, FollowsEventsMovedAndDeletedInAnotherApplication) {
    const auto saved = saveAll({sendAt(at(2027, 1, 5, 8, 30), "a@example.com"),
                                sendAt(at(2027, 2, 5, 8, 30), "b@example.com"),
                                sendAt(at(2027, 3, 5, 8, 30), "c@example.com")});
    ASSERT_EQ(saved.size(), 3u);
    const QString path = QString::fromStdString(file.string());
    // The peer moves the first event by one hour and deletes the second.
    peer({QStringLiteral("move"), path, QString::fromStdString(*saved[0].eventIdentifier),
          QStringLiteral("1")});
    peer({QStringLiteral("delete"), path, QString::fromStdString(*saved[1].eventIdentifier)});

    auto loaded = calendar->loadSends(now);
    ASSERT_EQ(loaded.sends.size(), 2u);
    ScheduledSend moved = saved[0];
    // Only the fire date changes in what is read back.
    moved.fireDate += hours{1};
    EXPECT_EQ(loaded.sends[0], moved);
    EXPECT_EQ(loaded.sends[1], saved[2]);

    // Posella's own later saves keep what the other application wrote.
    ScheduledSend edited = loaded.sends[0];
    edited.note = "changed after the move";
    ASSERT_TRUE(calendar->save(edited).has_value());
    ASSERT_TRUE(calendar->save(sendAt(at(2027, 4, 1, 10, 0), "d@example.com")).has_value());
    const QJsonObject event =
        peerEvent(peer({QStringLiteral("dump"), path}), *edited.eventIdentifier);
    // A property the peer added during the move survives Posella rewriting that event and adding
    // another.
    EXPECT_EQ(field(event, "extra"), "moved by the peer");
    // 09:30Z is the original 08:30Z plus the peer's one-hour move.
    EXPECT_EQ(field(event, "start", "utc"), "2027-01-05T09:30:00Z");
    EXPECT_EQ(calendar->loadSends(now).sends.size(), 3u);
}

TEST_F(GiftCalendarTest, MovingASendMovesItsEvent) {
    auto saved = calendar->save(sendAt(at(2027, 1, 5, 8, 30), "ann@example.com"));
    ASSERT_TRUE(saved);
    ScheduledSend moved = *saved;
    moved.fireDate = at(2027, 1, 6, 20, 0);
    // Saving with a new date returns the send as given, because its event identifier stays the
    // same.
    ASSERT_EQ(calendar->save(moved), moved);
    EXPECT_EQ(calendar->loadSends(now).sends, std::vector<ScheduledSend>{moved});
    const auto event = store->event(*moved.eventIdentifier);
    ASSERT_TRUE(event);
    // An event ends 900 seconds (15 minutes) after the fire date.
    EXPECT_EQ(event->end, moved.fireDate + seconds{900});
}

TEST_F(GiftCalendarTest, AnUnchangedSendDoesNotRewriteTheFile) {
    auto saved = calendar->save(sendAt(at(2027, 1, 5, 8, 30), "ann@example.com"));
    ASSERT_TRUE(saved);
    // The first save of the saved send writes its event identifier into the payload.
    ASSERT_EQ(calendar->save(*saved), saved);
    const std::string before = slurp(file);
    const ino_t node = inode(file);
    // Saving identical content a third time must neither replace the file (same inode) nor change
    // its bytes.
    ASSERT_EQ(calendar->save(*saved), saved);
    EXPECT_EQ(inode(file), node);
    EXPECT_EQ(slurp(file), before);
}

TEST_F(GiftCalendarTest, DeletingTheEventCancelsTheSend) {
    const auto saved = saveAll({sendAt(at(2027, 1, 5, 8, 30), "a@example.com"),
                                sendAt(at(2027, 1, 6, 8, 30), "b@example.com")});
    ASSERT_EQ(saved.size(), 2u);
    EXPECT_TRUE(calendar->remove(saved[0]));
    EXPECT_EQ(calendar->loadSends(now).sends, std::vector<ScheduledSend>{saved[1]});
    EXPECT_FALSE(calendar->remove(saved[0])) << "already gone";
    ScheduledSend held = saved[1];
    held.eventIdentifier.reset();
    // A send with no event identifier cannot be removed.
    EXPECT_FALSE(calendar->remove(held));
    settings().setString("calendarAccess", "denied");
    // Without access, the remove fails, and the next load shows the event is still there.
    EXPECT_FALSE(calendar->remove(saved[1]));
    settings().setString("calendarAccess", "granted");
    EXPECT_EQ(calendar->loadSends(now).sends.size(), 1u);
}

TEST_F(GiftCalendarTest, WithoutAccessNothingIsSavedOrRead) {
    // Both an explicit denial and an unrecognised value block every read and write, and no file is
    // created.
    for (const char* value : {"denied", "unknown"}) {
        settings().setString("calendarAccess", value);
        EXPECT_FALSE(calendar->save(sendAt(at(2027, 1, 5, 8, 30), "")).has_value());
        EXPECT_EQ(calendar->loadSends(now), GiftCalendar::Loaded{});
        EXPECT_FALSE(std::filesystem::exists(file));
    }
}

TEST_F(GiftCalendarTest, FindsItsCalendarByIdentifierThenTitleThenMakesOne) {
    // Looking without permission to create finds nothing in an empty home.
    EXPECT_FALSE(calendar->calendar(false).has_value());
    EXPECT_FALSE(std::filesystem::exists(file)) << "looking does not create";
    const auto made = calendar->calendar(true);
    ASSERT_TRUE(made);
    EXPECT_EQ(made->title, "Posella");
    // The new calendar's identifier is remembered in settings for later lookups.
    EXPECT_EQ(settings().string("scheduleCalendarIdentifier"), made->identifier);
    EXPECT_EQ(calendar->calendar(false), made);

    // The remembered calendar is gone; another file calendar titled "Posella" is found by title.
    spill(file,
          "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Other//EN\r\nX-WR-CALNAME:Work\r\n"
          "UID:work-calendar\r\nEND:VCALENDAR\r\n"
          "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Other//EN\r\nX-WR-CALNAME:Posella\r\n"
          "X-WR-RELCALID:found-by-title\r\nEND:VCALENDAR\r\n");
    // The remembered identifier is no longer in the rewritten file. So the calendar titled Posella
    // is found by title, and its X-WR-RELCALID becomes the remembered identifier.
    const auto found = calendar->calendar(false);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->identifier, "found-by-title");
    EXPECT_EQ(settings().string("scheduleCalendarIdentifier"), "found-by-title");

    // Neither: a new one is made only when asked to, and the other calendar stays.
    spill(file,
          "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Other//EN\r\nX-WR-CALNAME:Work\r\n"
          "UID:work-calendar\r\nEND:VCALENDAR\r\n");
    // Only Work is left, so nothing is found without creating.
    EXPECT_FALSE(calendar->calendar(false).has_value());
    const auto again = calendar->calendar(true);
    ASSERT_TRUE(again);
    EXPECT_NE(again->identifier, made->identifier);
    // Creating adds a new calendar beside Work, which leaves two.
    EXPECT_EQ(store->eventCalendars().size(), 2u);
    EXPECT_TRUE(store->calendar("work-calendar").has_value());
}

// A Posella calendar as another application might leave it: our send beside a stranger's event
// with properties Posella never writes, a corrupt payload and more.
std::string mixedCalendar(const std::string& goodNotes) {
    // Escapes text for an iCalendar text value: a line feed becomes \n, and comma, semicolon and
    // backslash each get a backslash in front.
    auto escape = [](std::string text) {
        std::string out;
        for (char c : text) {
            if (c == '\n') {
                out += "\\n";
            } else if (c == ',' || c == ';' || c == '\\') {
                out += '\\';
                out.push_back(c);
            } else {
                out.push_back(c);
            }
        }
        return out;
    };
    // The Posella calendar holds one valid send ("good"), a foreign event with an alarm, an
    // attendee and extension properties, and three events whose payload is not a valid send. A
    // second calendar, Home, holds another bad payload.
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Other//EN\r\nUID:posella-cal\r\n"
           "X-WR-CALNAME:Posella\r\nX-OTHER-CALENDAR-PROP:kept\r\n"
           "BEGIN:VEVENT\r\nUID:good\r\nDTSTAMP:20261201T000000Z\r\n"
           "DTSTART:20270105T083000Z\r\nDTEND:20270105T084500Z\r\nSUMMARY:Posella for Ann\r\n"
           "DESCRIPTION:" +
           escape(goodNotes) +
           "\r\nEND:VEVENT\r\n"
           "BEGIN:VEVENT\r\nUID:stranger\r\nDTSTAMP:20261201T000000Z\r\n"
           "DTSTART;TZID=America/New_York:20270110T090000\r\nDURATION:PT1H\r\n"
           "SUMMARY:Dentist\r\nDESCRIPTION:Bring the card.\r\nCATEGORIES:Health,Family\r\n"
           "ATTENDEE;CN=Dr Who;ROLE=REQ-PARTICIPANT:mailto:dr@example.com\r\n"
           "X-OTHER-APP;X-FLAVOUR=mint:keep me\r\nCOLOR:teal\r\n"
           "BEGIN:VALARM\r\nACTION:DISPLAY\r\nDESCRIPTION:Soon\r\nTRIGGER:-PT15M\r\nEND:VALARM\r\n"
           "END:VEVENT\r\n"
           "BEGIN:VEVENT\r\nUID:corrupt\r\nDTSTAMP:20261201T000000Z\r\n"
           "DTSTART:20270105T083000Z\r\nSUMMARY:Posella for Ann\r\n"
           "DESCRIPTION:Hello\\nposella-send-v1 {nonsense\r\nEND:VEVENT\r\n"
           "BEGIN:VEVENT\r\nUID:untitled\r\nDTSTAMP:20261201T000000Z\r\n"
           "DTSTART;VALUE=DATE:20270201\r\n"
           "DESCRIPTION:posella-send-v1 [1\\,2]\r\nEND:VEVENT\r\n"
           "BEGIN:VEVENT\r\nUID:undated\r\nDTSTAMP:20261201T000000Z\r\nSUMMARY:Mystery\r\n"
           "DESCRIPTION:posella-send-v1 {\"id\":1}\r\nEND:VEVENT\r\n"
           "END:VCALENDAR\r\n"
           "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Other//EN\r\nUID:home-cal\r\n"
           "X-WR-CALNAME:Home\r\n"
           "BEGIN:VEVENT\r\nUID:home-event\r\nDTSTAMP:20261201T000000Z\r\n"
           "DTSTART:20270105T083000Z\r\nSUMMARY:Posella for Ann\r\n"
           "DESCRIPTION:posella-send-v1 {nonsense from another calendar\r\nEND:VEVENT\r\n"
           "END:VCALENDAR\r\n";
}

TEST_F(GiftCalendarTest, ReportsCorruptPayloadsAndLeavesOtherEventsAlone) {
    ScheduledSend good = sendAt(at(2027, 1, 5, 8, 30), "ann@example.com");
    spill(file, mixedCalendar(notes(good)));
    // Points the calendar at posella-cal so that calendar is the one loadSends reads.
    settings().setString("scheduleCalendarIdentifier", "posella-cal");

    const auto loaded = calendar->loadSends(now);
    // A loaded send carries its event's UID as its identifier.
    good.eventIdentifier = "good";
    EXPECT_EQ(loaded.sends, std::vector<ScheduledSend>{good});
    // Each problem gives the title or "an event", the local date or "an unknown date", and the
    // unescaped payload after the marker. 08:30Z shows as 9:30 AM Berlin, and the bad payload in
    // Home is not reported.
    EXPECT_EQ(loaded.problems,
              (std::vector<std::string>{"Posella for Ann on Jan 5, 2027, 9:30 AM: {nonsense",
                                        "an event on Feb 1, 2027, 12:00 AM: [1,2]",
                                        "Mystery on an unknown date: {\"id\":1}"}));

    // Saving and removing our own sends keeps every other event and property as it was.
    const auto before = store->event("stranger");
    ASSERT_TRUE(before);
    // 09:00 New York time is UTC-5 in January, so the start is 14:00Z. DURATION:PT1H gives the
    // end.
    EXPECT_EQ(before->start, at(2027, 1, 10, 14, 0));
    EXPECT_EQ(before->end, at(2027, 1, 10, 15, 0));
    ASSERT_TRUE(calendar->save(sendAt(at(2027, 3, 1, 9, 0), "zoe@example.com")).has_value());
    EXPECT_TRUE(calendar->remove(good));
    const std::string text = slurp(file);
    // Each string is foreign content that must still be in the file after a save and a remove.
    for (const char* kept :
         {"X-OTHER-CALENDAR-PROP:kept", "CATEGORIES:Health", "CATEGORIES:Family",
          "X-OTHER-APP;X-FLAVOUR=mint:keep me", "COLOR:teal", "BEGIN:VALARM", "TRIGGER:-PT15M",
          "mailto:dr@example.com", "DURATION:PT1H", "UID:corrupt", "UID:untitled", "UID:undated",
          "UID:home-event", "X-WR-CALNAME:Home"}) {
        EXPECT_NE(text.find(kept), std::string::npos) << kept << "\n" << text;
    }
    // The stranger's event reads back identical to before.
    EXPECT_EQ(store->event("stranger"), before);
    // All three bad payloads are still reported after the rewrites.
    EXPECT_EQ(calendar->loadSends(now).problems.size(), 3u);
}

TEST_F(GiftCalendarTest, LoadsOnlyTheWindowAroundNow) {
    // The cases sit just inside and just outside each edge of the load window. The edges lie
    // between 89 and 91 days back and between 1094 and 1096 days ahead.
    const struct {
        sys_seconds fire;
        bool loaded;
    } cases[] = {
        {now - days{91}, false},
        {now - days{89}, true},
        {now + days{1094}, true},
        {now + days{1096}, false},
    };
    for (const auto& c : cases) ASSERT_TRUE(calendar->save(sendAt(c.fire, "x@example.com")));
    std::vector<sys_seconds> dates;
    for (const auto& s : calendar->loadSends(now).sends) dates.push_back(s.fireDate);
    std::vector<sys_seconds> expected;
    for (const auto& c : cases) {
        if (c.loaded) expected.push_back(c.fire);
    }
    // The loaded dates also come back earliest first, which is the order of the cases.
    EXPECT_EQ(dates, expected);
}

TEST_F(GiftCalendarTest, NeverWritesAFileItCannotFullyRead) {
    const ScheduledSend good = sendAt(at(2027, 1, 5, 8, 30), "ann@example.com");
    const auto saved = calendar->save(good);
    ASSERT_TRUE(saved);
    // Stray text before the calendar, plus a line inside an event that is no property.
    const std::string damaged = "stray text before the calendar\r\n" + slurp(file) +
                                "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:x\r\nthis is not a line\r\n"
                                "END:VEVENT\r\nEND:VCALENDAR\r\n";
    std::string formFeed = slurp(file);
    // Adding 12 skips "DESCRIPTION:" (and 8 skips "SUMMARY:" below), so each inserted character
    // starts the value.
    formFeed.insert(formFeed.find("DESCRIPTION:") + 12, "\f");
    std::string bareReturn = slurp(file);
    bareReturn.insert(bareReturn.find("SUMMARY:") + 8, "\r");
    // Escapes libical reads as control characters, which it drops when it writes the text
    // again: another application's event would change under it.
    std::string escapedBackspace = slurp(file);
    escapedBackspace.insert(escapedBackspace.find("SUMMARY:") + 8, "\\b");
    // An unknown escape at the start reads as a blank, which the next read drops.
    std::string escapedBlank = slurp(file);
    escapedBlank.insert(escapedBlank.find("SUMMARY:") + 8, "\\D");
    // For every damaged variant, the store must report itself unwritable, save and remove must
    // fail, and the bytes must stay exactly as planted.
    for (const std::string& text :
         {damaged, slurp(file) + "garbage after", std::string("BEGIN:VEVENT\r\nEND:VEVENT\r\n"),
          formFeed, bareReturn, escapedBackspace, escapedBlank}) {
        spill(file, text);
        EXPECT_FALSE(store->writable());
        EXPECT_FALSE(calendar->save(sendAt(at(2027, 2, 1), "")).has_value());
        EXPECT_FALSE(calendar->remove(*saved));
        EXPECT_EQ(slurp(file), text);
    }
    // Reading still picks the good send out of the damaged file.
    spill(file, damaged);
    EXPECT_EQ(calendar->loadSends(now).sends, std::vector<ScheduledSend>{*saved})
        << "read as well as it can be";
}

// libical folds some lines between the carriage return and the line feed that end them; the
// file it wrote must stay one Posella writes again. The texts are a fuzzer's find whose
// description line ends exactly there.
TEST_F(GiftCalendarTest, ALineLibicalFoldsInsideItsEndStaysWritable) {
    ScheduledSend send = sampleSend(sys_days{year{2027} / 1 / 5} + hours{8});
    send.id = QUuid::fromString(QStringLiteral("6f1e2d3c-4b5a-4978-8a9b-0c1d2e3f4a5b"));
    send.createdAt = sys_days{year{2026} / 12 / 1};
    send.code.clear();
    send.recipient =
        "\x1d"
        "4\x14";
    send.senderName = "\x1d\x1d\x1d\x1d\x07z\r/\x11\x11\x11\x11";
    send.note.clear();
    send.autoSend = false;
    ASSERT_TRUE(calendar->save(send).has_value());
    ASSERT_NE(slurp(file).find("\r\r\n \n"), std::string::npos) << "the fold this test is about";
    // The file written with that fold must still count as writable and accept another save.
    EXPECT_TRUE(store->writable());
    EXPECT_TRUE(calendar->save(sendAt(at(2027, 2, 1), "bob@example.com")).has_value());
}

TEST_F(GiftCalendarTest, WritesTimesByTheFilesOwnZoneDefinition) {
    // Another application left its own idea of "Europe/Berlin" in the file: a fixed UTC+3. Every
    // reader applies that definition, so Posella's times must be written by it too.
    spill(file,
          "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Other//EN\r\nUID:posella-cal\r\n"
          "X-WR-CALNAME:Posella\r\nBEGIN:VTIMEZONE\r\nTZID:Europe/Berlin\r\n"
          "BEGIN:STANDARD\r\nTZOFFSETFROM:+0300\r\nTZOFFSETTO:+0300\r\n"
          "DTSTART:19700101T000000\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\nEND:VCALENDAR\r\n");
    // The send is at 08:30Z and is written by the file's fixed +03:00 definition, so the start
    // reads 11:30 local.
    const auto saved = calendar->save(sendAt(at(2027, 1, 5, 8, 30), "ann@example.com"));
    ASSERT_TRUE(saved);
    EXPECT_EQ(calendar->loadSends(now).sends, std::vector<ScheduledSend>{*saved});
    const QJsonObject event =
        peerEvent(peer({QStringLiteral("dump"), QString::fromStdString(file.string())}),
                  *saved->eventIdentifier);
    EXPECT_EQ(field(event, "start", "local"), "2027-01-05T11:30:00");
    EXPECT_EQ(field(event, "start", "tzid"), "Europe/Berlin");
}

TEST_F(GiftCalendarTest, GivesEventsWithoutUidAStableIdentifier) {
    const ScheduledSend send = sendAt(at(2027, 1, 5, 8, 30), "ann@example.com");
    std::string text = mixedCalendar(notes(send));
    // Removing the 10-character UID line leaves the good event with no UID.
    text.replace(text.find("UID:good\r\n"), 10, "");
    spill(file, text);
    settings().setString("scheduleCalendarIdentifier", "posella-cal");
    // The identifier given to the UID-less event must be the same on every load, even after a save
    // rewrites the file, and remove must find the event by it.
    const auto first = calendar->loadSends(now).sends;
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(calendar->loadSends(now).sends, first);
    ASSERT_TRUE(calendar->save(sendAt(at(2027, 2, 1), "")).has_value());
    EXPECT_EQ(calendar->loadSends(now).sends.front(), first.front()) << "the same after a save";
    EXPECT_TRUE(calendar->remove(first.front()));
}

// Whatever the user typed into a send, its event reads back (the text as typed, or NULs and
// malformed bytes mapped once to the stored form), the file stays one Posella will write again,
// and saving the loaded send again changes nothing.
TEST_F(GiftCalendarTest, TypedControlCharactersNeverLockTheFile) {
    // stored is the text a load gives back. It equals the typed text, except that NUL bytes are
    // dropped and malformed UTF-8 bytes each become U+FFFD.
    const struct {
        const char* what;
        std::string text;
        std::string stored;  // the send's text after a load
    } cases[] = {
        {"vertical tab", "a\vb", "a\vb"},
        {"escape", "\x1b[31mred", "\x1b[31mred"},
        {"bell", "ding\a", "ding\a"},
        {"delete", "x\x7fy", "x\x7fy"},
        {"C1 next line", "x\u0085y", "x\u0085y"},
        {"C1 control sequence", "x\u009b1m", "x\u009b1m"},
        {"carriage return", "one\rtwo", "one\rtwo"},
        {"form feed", "page\fbreak", "page\fbreak"},
        {"backspace", "ab\bc", "ab\bc"},
        {"tab and line breaks", "a\tb\r\nc\nd", "a\tb\r\nc\nd"},
        {"NUL", std::string("before\0after", 12), "beforeafter"},
        {"malformed UTF-8", "bad \xff\xfe bytes", "bad \uFFFD\uFFFD bytes"},
        // libical drops blanks at the ends of a value: the title loses them, the send does not.
        {"blanks at the ends", " \tann \t", " \tann \t"},
        {"only a blank", " ", " "},
        {"every C0",
         [] {
             std::string all;
             // c runs from 1 to 31: every C0 control except NUL.
             for (char c = 1; c < 0x20; ++c) all += c;
             return all;
         }(),
         [] {
             std::string all;
             for (char c = 1; c < 0x20; ++c) all += c;
             return all;
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts without a file.
        std::filesystem::remove(file);
        // Fields 0, 1 and 2 put the text into recipient, sender name and note. Each send is one
        // minute later, so the newest loaded send is the one just saved.
        for (int field = 0; field < 3; ++field) {
            ScheduledSend send = sendAt(at(2027, 1, 5, 8, 30 + field), "ann@example.com");
            std::string* typed = field == 0   ? &send.recipient
                                 : field == 1 ? &send.senderName
                                              : &send.note;
            *typed = c.text;
            const auto saved = calendar->save(send);
            ASSERT_TRUE(saved.has_value()) << field;
            EXPECT_TRUE(store->writable()) << "the file is still one Posella writes";
            ScheduledSend expected = send;
            (field == 0   ? expected.recipient
             : field == 1 ? expected.senderName
                          : expected.note) = c.stored;
            // The expected send holds the mapped text and the identifier the save assigned.
            expected.eventIdentifier = saved->eventIdentifier;
            EXPECT_EQ(*saved, expected);
            const auto loaded = calendar->loadSends(now);
            EXPECT_TRUE(loaded.problems.empty()) << loaded.problems.front();
            ASSERT_FALSE(loaded.sends.empty());
            EXPECT_EQ(loaded.sends.back(), expected) << field;
            // Stable: once the payload carries its event identifier (the first save of a saved
            // send writes it), saving the loaded send again leaves the bytes alone.
            EXPECT_EQ(calendar->save(loaded.sends.back()), loaded.sends.back());
            const std::string before = slurp(file);
            // A save of a freshly loaded send must leave the file byte-identical.
            EXPECT_EQ(calendar->save(calendar->loadSends(now).sends.back()), loaded.sends.back());
            EXPECT_TRUE(slurp(file) == before) << "the event is rewritten on every save";
        }
        // Later sends can still be added, moved and cancelled.
        auto later = calendar->save(sendAt(at(2027, 3, 1), "bob@example.com"));
        ASSERT_TRUE(later.has_value());
        later->fireDate = at(2027, 3, 2);
        EXPECT_TRUE(calendar->save(*later).has_value());
        EXPECT_TRUE(calendar->remove(*later));
        // Three sends remain, one per field. The later send was removed again.
        EXPECT_EQ(calendar->loadSends(now).sends.size(), 3u);
        // Another calendar application reads the file too.
        EXPECT_EQ(peer({QStringLiteral("dump"), QString::fromStdString(file.string())})
                      .value(QLatin1String("events"))
                      .toArray()
                      .size(),
                  3);
    }
}

// A NUL typed into a send, or arriving as "\u0000" in a file's JSON, never cuts the payload off:
// the send loads with the NUL taken out instead of vanishing.
TEST_F(GiftCalendarTest, ANulNeverDropsASend) {
    ScheduledSend send = sendAt(at(2027, 1, 5, 8, 30), "ann@example.com");
    // The note is 22 bytes, with the NUL in the middle.
    send.note = std::string("first line\0second line", 22);
    // A sender name of a single NUL byte loads as empty.
    send.senderName = std::string("\0", 1);
    const auto saved = calendar->save(send);
    ASSERT_TRUE(saved.has_value());
    const auto loaded = calendar->loadSends(now);
    ASSERT_EQ(loaded.sends.size(), 1u);
    EXPECT_EQ(loaded.sends.front().note, "first linesecond line");
    EXPECT_EQ(loaded.sends.front().senderName, "");
    // The result of the save already has the NUL taken out, so it equals what loads.
    EXPECT_EQ(loaded.sends.front(), *saved);

    QJsonObject object = *sendObject(sampleSend());
    object.insert(QLatin1String("note"), QStringLiteral("a\u0000b"));
    const auto fromJson = sendFromObject(object);
    ASSERT_TRUE(fromJson.has_value());
    EXPECT_EQ(fromJson->note, "ab");
    const auto held = calendar->save(*fromJson);
    ASSERT_TRUE(held.has_value());
    // The send read from JSON is saved as a second event.
    EXPECT_EQ(calendar->loadSends(now).sends.size(), 2u);
}

// An event text libical could not write whole fails the save and leaves the file as it was.
TEST_F(GiftCalendarTest, ASaveThatCannotWriteTheWholeTextFails) {
    ASSERT_TRUE(calendar->save(sendAt(at(2027, 1, 5, 8, 30), "ann@example.com")));
    const std::string before = slurp(file);
    const auto home = calendar->calendar(false);
    ASSERT_TRUE(home.has_value());
    EventStore::Event event;
    event.calendarIdentifier = home->identifier;
    event.title = "mine";
    event.start = at(2027, 2, 1);
    event.end = at(2027, 2, 1, 1);
    // A URL value is written without escaping, so a line break in it ends the property early.
    event.url = "https://example.com/a\nDESCRIPTION:injected";
    // saveEvent fails, and the file keeps its previous bytes.
    EXPECT_FALSE(store->saveEvent(event).has_value());
    EXPECT_EQ(slurp(file), before);
}

TEST_F(GiftCalendarTest, CrashDuringSaveLeavesThePreviousFile) {
    ASSERT_TRUE(calendar->save(sendAt(at(2027, 1, 5, 8, 30), "ann@example.com")));
    const std::string before = slurp(file);
    // The child installs a hook that kills it just before the file would be replaced, then saves.
    // The parent checks that the old file and its one send are intact.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // SIGKILL cannot be caught, so the child dies in the middle of the save with no cleanup.
        setBeforeReplaceHookForTesting([](const std::filesystem::path&) { raise(SIGKILL); });
        calendar->save(sendAt(at(2027, 2, 5, 8, 30), "bob@example.com"));
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // The child must have died from the signal rather than reaching _exit.
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(slurp(file), before);
    EXPECT_EQ(calendar->loadSends(now).sends.size(), 1u);
}

TEST_F(GiftCalendarTest, ReportsChangesMadeByOthers) {
    int argc = 1;
    char name[] = "schedule_test";
    char* argv[] = {name, nullptr};
    // qWaitFor processes events for this application object, which gives the change listener its
    // chance to run.
    QCoreApplication app(argc, argv);

    const auto saved = calendar->save(sendAt(at(2027, 1, 5, 8, 30), "ann@example.com"));
    ASSERT_TRUE(saved);
    int changes = 0;
    store->setChangeListener([&] { ++changes; });

    // Moving by two hours takes 08:30Z to 10:30Z.
    peer({QStringLiteral("move"), QString::fromStdString(file.string()),
          QString::fromStdString(*saved->eventIdentifier), QStringLiteral("2")});
    // Waits up to 20 seconds for at least one notification.
    EXPECT_TRUE(QTest::qWaitFor([&] { return changes > 0; }, 20'000));
    EXPECT_EQ(calendar->loadSends(now).sends.front().fireDate, at(2027, 1, 5, 10, 30));

    // Notifications are counted from here on, so the delete has to add at least one more.
    const int seen = changes;
    peer({QStringLiteral("delete"), QString::fromStdString(file.string()),
          QString::fromStdString(*saved->eventIdentifier)});
    EXPECT_TRUE(QTest::qWaitFor([&] { return changes > seen; }, 20'000));
    EXPECT_TRUE(calendar->loadSends(now).sends.empty());
}

}  // namespace
}  // namespace posella
