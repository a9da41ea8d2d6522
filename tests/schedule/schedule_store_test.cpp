/*
 * Exercises the store that keeps locally held scheduled sends and a ledger of fired sends as two
 * JSON files in one folder. The ledger holds one record per send id, newest first and capped, and
 * it is what keeps a send from firing twice. When a damaged ledger is set aside, its modification
 * time becomes a doubt date: any send due before it counts as possibly fired. Damaged files are
 * kept aside and whatever entries decode are recovered. Writes pass through a replace step with a
 * test hook, which the tests use to kill a forked writer mid-write.
 */
#include "schedule/schedule_store.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "schedule/atomic_file.h"
#include "schedule_test_support.h"

namespace posella {
namespace {

using namespace posella::testing;
using Record = ScheduleStore::Record;
using Outcome = ScheduleStore::Outcome;

// Builds the record a firing of send would leave by copying its id, fire date, code and recipient.
// The outcome defaults to composed and the detail to empty.
Record recordFor(const ScheduledSend& send, sys_seconds firedAt,
                 Outcome outcome = Outcome::composed, std::string detail = "") {
    return Record{send.id,        send.fireDate, firedAt,          send.code,
                  send.recipient, outcome,       std::move(detail)};
}

// Send n fires n hours after midnight UTC on 1 January 2027 and has a fresh id and its own note,
// so sends compare unequal and sort by n.
ScheduledSend sendNumber(int n) {
    ScheduledSend send = sampleSend(at(2027, 1, 1) + hours{n});
    send.id = QUuid::createUuid();
    send.note = "send " + std::to_string(n);
    return send;
}

std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Writes text byte for byte, replacing any earlier content. The tests use it to plant damaged or
// hand-edited files.
void spill(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

class ScheduleStoreTest : public TemporaryHome {
  protected:
    void SetUp() override {
        TemporaryHome::SetUp();
        folder = root / "schedule";
        // The folder is not created here, so the store has to make it on its first write.
        setenv("POSELLA_SCHEDULE_DIR", folder.c_str(), 1);
    }
    void TearDown() override { setBeforeReplaceHookForTesting(nullptr); }

    std::filesystem::path folder;
    // The store is built before SetUp sets POSELLA_SCHEDULE_DIR. It still uses the variable
    // because it reads it at each call, as the directory test below shows.
    ScheduleStore store;
};

TEST_F(ScheduleStoreTest, LedgerHoldsFiredSendsOnceEachNewestFirst) {
    const ScheduledSend waiting = sendNumber(1), fired = sendNumber(2), again = sendNumber(3);
    store.record(recordFor(fired, at(2027, 1, 2), Outcome::autoSent));
    store.record(recordFor(again, at(2027, 1, 3), Outcome::missed, "it was 15 days late"));
    store.record(recordFor(fired, at(2027, 1, 4), Outcome::composed, "second time"));

    // Only the later record of fired survives, and records are ordered by firedAt newest first, so
    // 4 January comes before 3 January.
    const auto ledger = store.ledger();
    ASSERT_EQ(ledger.size(), 2u);
    EXPECT_EQ(ledger[0], recordFor(fired, at(2027, 1, 4), Outcome::composed, "second time"));
    EXPECT_EQ(ledger[1], recordFor(again, at(2027, 1, 3), Outcome::missed, "it was 15 days late"));
    for (const auto& r : ledger) EXPECT_NE(r.id, waiting.id);

    // A second store over the same folder reads the same list back.
    EXPECT_EQ(ScheduleStore(folder).ledger(), ledger) << "read again from disk, in the same order";

    store.forget(fired.id);
    const auto after = store.ledger();
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].id, again.id);
}

TEST_F(ScheduleStoreTest, LedgerKeepsTheNewest200) {
    std::vector<Record> all;
    // 201 records, a minute apart, one more than the cap.
    for (int n = 0; n < 201; ++n) {
        all.push_back(recordFor(sendNumber(n), at(2027, 1, 1) + minutes{n}));
        store.record(all.back());
    }
    const auto ledger = store.ledger();
    ASSERT_EQ(ledger.size(), ScheduleStore::ledgerLimit);
    // The last record written leads the list, all[0] is dropped as the oldest, and all[1] becomes
    // the last entry.
    EXPECT_EQ(ledger.front(), all.back());
    EXPECT_EQ(ledger.back(), all[1]);
    for (const auto& r : ledger) EXPECT_NE(r.id, all.front().id) << "the oldest firedAt fell off";
}

// A fired send whose event or held entry could not be removed stays fired only through its
// record: the cap drops older records instead, however many that takes.
TEST_F(ScheduleStoreTest, TheCapNeverDropsARecordWhoseSendStillExists) {
    std::vector<Record> all;
    std::vector<ScheduledSend> sends;
    for (int n = 0; n < 205; ++n) {
        sends.push_back(sendNumber(n));
        all.push_back(recordFor(sends.back(), at(2027, 1, 1) + minutes{n}));
    }
    // Send 0 is still held here, send 1 is still in the calendar.
    ASSERT_TRUE(store.saveLocal({sends[0]}));
    for (const auto& r : all) ASSERT_TRUE(store.record(r, {sends[1].id}));
    const auto ledger = store.ledger();
    // 205 records against a cap of 200 drop five. Sends 0 and 1 are protected, so the five oldest
    // others, sends 2 to 6, go and send 7 is the oldest kept.
    ASSERT_EQ(ledger.size(), ScheduleStore::ledgerLimit);
    std::set<QUuid> ids;
    for (const auto& r : ledger) ids.insert(r.id);
    EXPECT_TRUE(ids.contains(sends[0].id)) << "held locally";
    EXPECT_TRUE(ids.contains(sends[1].id)) << "still in the calendar";
    EXPECT_TRUE(ids.contains(sends[204].id));
    EXPECT_FALSE(ids.contains(sends[2].id)) << "the oldest gone send makes room";
    EXPECT_FALSE(ids.contains(sends[6].id));
    EXPECT_TRUE(ids.contains(sends[7].id));
}

// Writes that fail say so, so the scheduler's next refresh shows the real state rather than what
// it hoped to write.
TEST_F(ScheduleStoreTest, FailedWritesAreReported) {
    // A plain file where the store's folder should be makes creating the folder fail, and so every
    // write.
    spill(root / "blocked", "not a folder");
    ScheduleStore blocked(root / "blocked");
    EXPECT_FALSE(blocked.saveLocal({sendNumber(1)}));
    EXPECT_FALSE(blocked.record(recordFor(sendNumber(1), at(2027, 1, 1))));
    EXPECT_FALSE(blocked.forget(sendNumber(1).id));
    // A store without a directory also reports failure for a write.
    EXPECT_FALSE(ScheduleStore(std::nullopt).saveLocal({sendNumber(1)}));
    EXPECT_TRUE(store.saveLocal({sendNumber(1)}));
    EXPECT_TRUE(store.record(recordFor(sendNumber(1), at(2027, 1, 1))));
    // The blocking file keeps its bytes.
    EXPECT_EQ(slurp(root / "blocked"), "not a folder");
}

TEST_F(ScheduleStoreTest, HoldsAndCancelsLocalSendsEarliestFirst) {
    const ScheduledSend later = sendNumber(9), sooner = sendNumber(2), middle = sendNumber(5);
    // Sends saved in any order read back sorted by fire date, so send 2 comes before send 9.
    store.saveLocal({later, sooner});
    EXPECT_EQ(store.localSends(), (std::vector<ScheduledSend>{sooner, later}));

    // Adding or cancelling a held send means saving the whole list again.
    auto held = store.localSends();
    held.push_back(middle);
    store.saveLocal(held);
    EXPECT_EQ(store.localSends(), (std::vector<ScheduledSend>{sooner, middle, later}));

    held = store.localSends();
    std::erase_if(held, [&](const ScheduledSend& s) { return s.id == sooner.id; });
    store.saveLocal(held);
    EXPECT_EQ(store.localSends(), (std::vector<ScheduledSend>{middle, later}));
}

TEST_F(ScheduleStoreTest, WritesIndentedJsonWithSortedKeys) {
    ScheduledSend send = sampleSend();
    send.eventIdentifier = "E/1";
    store.saveLocal({send});
    const std::string local = slurp(folder / "schedule-local.json");
    // The file is a top-level array. Entry keys are indented eight spaces and sorted, so autoSend
    // precedes code and note precedes recipient, and a slash is written escaped as \/.
    EXPECT_EQ(local.front(), '[');
    EXPECT_NE(local.find("\n        \"autoSend\": true,\n        \"code\": "), std::string::npos)
        << local;
    EXPECT_NE(local.find("\"eventIdentifier\": \"E\\/1\""), std::string::npos);
    EXPECT_LT(local.find("\"note\""), local.find("\"recipient\""));

    store.record(recordFor(send, at(2027, 1, 5, 8, 31), Outcome::revealed, "no mail app took it"));
    const std::string ledger = slurp(folder / "schedule-ledger.json");
    // The ledger's keys follow the same sorted order, with scheduledFor holding the send's fire
    // date.
    const std::vector<std::string> keys = {"\"code\"",        "\"detail\"",  "\"firedAt\"",
                                           "\"id\"",          "\"outcome\"", "\"recipient\"",
                                           "\"scheduledFor\""};
    for (size_t i = 1; i < keys.size(); ++i) {
        EXPECT_LT(ledger.find(keys[i - 1]), ledger.find(keys[i])) << ledger;
    }
    // Times are written in UTC ISO 8601, to the second, with a trailing Z.
    EXPECT_NE(ledger.find("\"firedAt\": \"2027-01-05T08:31:00Z\""), std::string::npos);
    EXPECT_NE(ledger.find("\"outcome\": \"revealed\""), std::string::npos);
}

TEST_F(ScheduleStoreTest, OutcomesTravelByTheirNames) {
    const std::pair<Outcome, const char*> names[] = {{Outcome::composed, "composed"},
                                                     {Outcome::autoSent, "autoSent"},
                                                     {Outcome::revealed, "revealed"},
                                                     {Outcome::missed, "missed"},
                                                     {Outcome::failed, "failed"}};
    for (const auto& [outcome, name] : names) {
        EXPECT_EQ(outcomeName(outcome), name);
        EXPECT_EQ(outcomeNamed(name), outcome);
        const Record r = recordFor(sendNumber(1), at(2027, 2, 1), outcome, name);
        // Each outcome also survives a round trip through the ledger encoding.
        EXPECT_EQ(decodeLedger(encodeLedger({r})), std::vector<Record>{r});
    }
    // Name matching is exact, so a differently cased name gives no outcome.
    EXPECT_FALSE(outcomeNamed("Composed").has_value());
}

// The files whose names start with name's and carry the damaged mark.
std::vector<std::filesystem::path> keptAside(const std::filesystem::path& folder,
                                             std::string_view name) {
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        // The prefix includes the original file name, so the two files' aside copies are counted
        // apart.
        if (entry.path().filename().string().starts_with(std::string(name) + ".damaged-"))
            found.push_back(entry.path());
    }
    return found;
}

// A file that does not read whole is never replaced: it is kept aside under a timestamped name
// with its bytes, what can be read is recovered, and the next write starts from that.
TEST_F(ScheduleStoreTest, KeepsDamagedFilesAsideAndRecoversWhatItCan) {
    std::filesystem::create_directories(folder);
    const ScheduledSend a = sendNumber(1), b = sendNumber(2);
    const Record ra = recordFor(a, at(2027, 3, 2)), rb = recordFor(b, at(2027, 3, 1));
    // Valid encodings of two entries, from which each case derives its damaged bytes.
    const std::string ledger = encodeLedger({ra, rb});
    const std::string local = encodeSends({a, b});
    // Each case plants one kind of damage in both files and says how many entries come back. A cut
    // two characters past the first entry's closing brace, or twenty characters before the end,
    // leaves one. Junk before the array, or four characters put in place of three after the first
    // entry, still lets both be read.
    const struct {
        const char* what;
        std::string localBytes, ledgerBytes;
        size_t sends, records;
    } cases[] = {
        {"empty", "", "", 0, 0},
        {"an open brace", "{", "{", 0, 0},
        {"an object", "{}", "{}", 0, 0},
        {"a string", "\"text\"", "\"text\"", 0, 0},
        {"null", "null", "null", 0, 0},
        {"cut short after the first entry", local.substr(0, local.find('}') + 3),
         ledger.substr(0, ledger.find('}') + 3), 1, 1},
        {"cut short in the second entry", local.substr(0, local.size() - 20),
         ledger.substr(0, ledger.size() - 20), 1, 1},
        {"junk in front", "\xff\xfe" + local, "\xff\xfe" + ledger, 2, 2},
        {"overwritten in the middle",
         local.substr(0, local.find('}') + 1) + "@@@@" + local.substr(local.find('}') + 4),
         ledger.substr(0, ledger.find('}') + 1) + "@@@@" + ledger.substr(ledger.find('}') + 4), 2,
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Starting each case from an empty folder leaves only this case's aside copies to count.
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        spill(folder / "schedule-local.json", c.localBytes);
        spill(folder / "schedule-ledger.json", c.ledgerBytes);
        // The reads are what set the damaged files aside: exactly one copy of each, holding the
        // planted bytes unchanged.
        EXPECT_EQ(store.localSends().size(), c.sends);
        EXPECT_EQ(store.ledger().size(), c.records);
        const auto localAside = keptAside(folder, "schedule-local.json");
        const auto ledgerAside = keptAside(folder, "schedule-ledger.json");
        ASSERT_EQ(localAside.size(), 1u);
        ASSERT_EQ(ledgerAside.size(), 1u);
        EXPECT_EQ(slurp(localAside.front()), c.localBytes);
        EXPECT_EQ(slurp(ledgerAside.front()), c.ledgerBytes);

        // The next record keeps what was recovered, and the damaged copy stays.
        const ScheduledSend later = sendNumber(3);
        // The next write keeps the recovered entries and adds one more. Because the file now reads
        // whole, no second aside copy is made.
        EXPECT_TRUE(store.record(recordFor(later, at(2027, 3, 3))));
        EXPECT_EQ(store.ledger().size(), c.records + 1);
        EXPECT_TRUE(store.saveLocal({later}));
        EXPECT_EQ(keptAside(folder, "schedule-ledger.json").size(), 1u);
        EXPECT_EQ(keptAside(folder, "schedule-local.json").size(), 1u);
    }
}

// The ledger is the fire-once record: when one was lost, a send due before it was last written
// counts as possibly fired, so it is never fired again; a send due later is not in doubt.
TEST_F(ScheduleStoreTest, ALostLedgerNeverLetsASendFireAgain) {
    std::filesystem::create_directories(folder);
    const ScheduledSend early = sampleSend(at(2027, 1, 5));
    ScheduledSend late = sampleSend(at(2027, 3, 5));
    late.id = QUuid::createUuid();
    // With no ledger file at all there is no doubt: a ledger never written is not a lost one.
    EXPECT_FALSE(store.mayHaveFired(early));
    EXPECT_FALSE(store.ledgerDoubt().has_value());

    spill(folder / "schedule-ledger.json", "\x00\x01 garbage, not a ledger");
    // The damaged ledger was last written on 1 February 2027.
    const auto written = at(2027, 2, 1);
    // Both the access and the modification time are set to 1 February 2027, the moment the doubt
    // is read from.
    const timespec times[2] = {{written.time_since_epoch().count(), 0},
                               {written.time_since_epoch().count(), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (folder / "schedule-ledger.json").c_str(), times, 0), 0);

    // Reading sets the unreadable ledger aside, with no records, and reports its modification time
    // as the doubt.
    EXPECT_TRUE(store.ledger().empty());
    EXPECT_EQ(store.ledgerDoubt(), written);
    EXPECT_TRUE(store.mayHaveFired(early)) << "due before the lost ledger was written";
    // The late send is due on 5 March, after the doubt, so nothing suggests it fired.
    EXPECT_FALSE(store.mayHaveFired(late));
    // Recording more sends keeps the doubt.
    EXPECT_TRUE(store.record(recordFor(late, at(2027, 3, 5))));
    // Once the late send has its own record it counts as fired through that record.
    EXPECT_TRUE(store.mayHaveFired(late));
    // A fresh store over the same folder still reports the doubt, so it outlives the store that
    // found the damage.
    EXPECT_TRUE(ScheduleStore(folder).mayHaveFired(early));
}

TEST_F(ScheduleStoreTest, SkipsOnlyTheEntriesItCannotDecode) {
    const ScheduledSend a = sendNumber(1), b = sendNumber(2);
    const Record ra = recordFor(a, at(2027, 3, 2)), rb = recordFor(b, at(2027, 3, 1));
    std::string local = encodeSends({a, b});
    // Renaming the first entry's key and, in the ledger, giving the first record an unknown
    // outcome spoil only the first entry, so b and rb are what remain.
    local.replace(local.find("\"fireDate\""), 10, "\"fireDateX\"");
    std::string ledger = encodeLedger({ra, rb});
    ledger.replace(ledger.find("\"composed\""), 10, "\"bounced\"");
    std::filesystem::create_directories(folder);
    spill(folder / "schedule-local.json", local);
    spill(folder / "schedule-ledger.json", ledger);
    EXPECT_EQ(store.localSends(), std::vector<ScheduledSend>{b});
    EXPECT_EQ(store.ledger(), std::vector<Record>{rb});
}

TEST_F(ScheduleStoreTest, FollowsTheDirectoryRule) {
    store.saveLocal({sendNumber(1)});
    EXPECT_TRUE(std::filesystem::exists(folder / "schedule-local.json"));
    EXPECT_FALSE(std::filesystem::exists(dataHome / "Posella"))
        << "with POSELLA_SCHEDULE_DIR set nothing goes under the data home";

    // An empty value counts as unset, and the store falls back to its folder under the data home.
    setenv("POSELLA_SCHEDULE_DIR", "", 1);
    // directory() reads the variable at each call, so the change takes effect without a new store.
    EXPECT_EQ(store.directory(), dataHome / "Posella");
    store.record(recordFor(sendNumber(2), at(2027, 1, 1)));
    EXPECT_TRUE(std::filesystem::exists(dataHome / "Posella" / "schedule-ledger.json"));

    unsetenv("POSELLA_SCHEDULE_DIR");
    EXPECT_EQ(store.directory(), dataHome / "Posella");
}

TEST_F(ScheduleStoreTest, WithoutADirectoryReadsNothingAndWritesNothing) {
    // With no directory, reads return empty, writes are dropped and nothing is created at the
    // fixture's folder.
    ScheduleStore nowhere(std::nullopt);
    EXPECT_FALSE(nowhere.directory().has_value());
    nowhere.saveLocal({sendNumber(1)});
    nowhere.record(recordFor(sendNumber(1), at(2027, 1, 1)));
    EXPECT_TRUE(nowhere.localSends().empty());
    EXPECT_TRUE(nowhere.ledger().empty());
    EXPECT_FALSE(std::filesystem::exists(folder));
}

TEST_F(ScheduleStoreTest, FailedWriteLeavesTheOldFile) {
    // The store's folder is taken by a plain file: it cannot be made, and every write fails.
    spill(root / "blocked", "not a folder");
    ScheduleStore blocked(root / "blocked");
    blocked.saveLocal({sendNumber(1)});
    // The failed save leaves nothing held and the blocking file unchanged.
    EXPECT_TRUE(blocked.localSends().empty());
    EXPECT_EQ(slurp(root / "blocked"), "not a folder");
}

// Kills a child process between writing the new bytes and renaming them into place.
void saveAndDie(const std::function<void()>& save) {
    // Forking keeps the test process alive while the child dies in the middle of a write.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The hook runs after the new bytes are written and before they replace the file, so
        // SIGKILL stops the write at that point.
        setBeforeReplaceHookForTesting([](const std::filesystem::path&) { raise(SIGKILL); });
        save();
        // _exit ends the child without running the exit handlers it inherited from the test
        // process.
        _exit(0);  // never reached when the hook ran
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Death by SIGKILL proves that the hook ran and the write never finished.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the writer was killed";
}

TEST_F(ScheduleStoreTest, CrashDuringSaveLeavesThePreviousFile) {
    const ScheduledSend kept = sendNumber(1);
    store.saveLocal({kept});
    store.record(recordFor(kept, at(2027, 1, 1)));
    // Byte copies of both files, taken before the killed writes.
    const std::string local = slurp(folder / "schedule-local.json");
    const std::string ledger = slurp(folder / "schedule-ledger.json");

    // Each killed writer builds its own store over the folder, as a separate process would.
    saveAndDie([&] { ScheduleStore(folder).saveLocal({sendNumber(2), sendNumber(3)}); });
    saveAndDie([&] { ScheduleStore(folder).record(recordFor(sendNumber(4), at(2027, 2, 1))); });

    // Both files are unchanged byte for byte, and the in-process store still reads the old
    // content.
    EXPECT_EQ(slurp(folder / "schedule-local.json"), local);
    EXPECT_EQ(slurp(folder / "schedule-ledger.json"), ledger);
    EXPECT_EQ(store.localSends(), std::vector<ScheduledSend>{kept});
    EXPECT_EQ(store.ledger().size(), 1u);
}

// Killed at each write of a firing's records (the ledger, the held sends) and of a damaged
// ledger's recovery, the store never loses a record: the previous file is whole, the damaged
// bytes are kept, and a send the lost ledger may have fired is still held back.
TEST_F(ScheduleStoreTest, KilledWritesNeverLoseARecordedSend) {
    const ScheduledSend fired = sendNumber(1), held = sendNumber(2);
    ASSERT_TRUE(store.saveLocal({held}));
    ASSERT_TRUE(store.record(recordFor(fired, at(2027, 1, 1))));
    // Three rounds show that repeated killed writes do not add up to a loss.
    for (int round = 0; round < 3; ++round) {
        saveAndDie([&] {
            ScheduleStore again(folder);
            (void)again.record(recordFor(sendNumber(10 + round), at(2027, 2, 1)));
        });
        // A killed save of an empty list, which would have cancelled the held send.
        saveAndDie([&] { (void)ScheduleStore(folder).saveLocal({}); });
        EXPECT_TRUE(store.mayHaveFired(fired)) << round;
        EXPECT_EQ(store.localSends(), std::vector<ScheduledSend>{held}) << round;
    }

    // A damaged ledger, and a kill while its recovered entries are written back.
    const std::string damaged = encodeLedger({recordFor(fired, at(2027, 1, 1))}) + "\x01junk";
    spill(folder / "schedule-ledger.json", damaged);
    const auto written = at(2027, 2, 1);
    const timespec times[2] = {{written.time_since_epoch().count(), 0},
                               {written.time_since_epoch().count(), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (folder / "schedule-ledger.json").c_str(), times, 0), 0);
    // Reading starts the recovery write-back, and the hook kills it.
    saveAndDie([&] { (void)ScheduleStore(folder).ledger(); });
    const auto aside = keptAside(folder, "schedule-ledger.json");
    ASSERT_FALSE(aside.empty());
    // More than one aside copy may exist by now, and each one holds exactly the damaged bytes.
    for (const auto& copy : aside) EXPECT_EQ(slurp(copy), damaged);
    // The next read finishes the recovery; the record and the doubt are both still there.
    EXPECT_TRUE(store.mayHaveFired(fired));
    EXPECT_EQ(store.ledger().size(), 1u);
    EXPECT_EQ(store.ledgerDoubt(), written);
    // A send due on 20 January, before the damaged file's time, counts as possibly fired even
    // without a record.
    EXPECT_TRUE(store.mayHaveFired(sampleSend(at(2027, 1, 20))));
}

}  // namespace
}  // namespace posella
