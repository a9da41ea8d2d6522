/*
 * Drives the agent that turns scheduled sends into a systemd user timer and service: it plans the
 * wake-up minutes, then writes, loads, updates and removes the unit files. Each fixture test runs
 * in a temporary home with the unit folder inside it. systemctl is replaced by a shell script that
 * appends every call's arguments to a file, so a test can check which commands ran and in what
 * order. Diagnostics go to a per-process trace log whose path is fixed before any test runs. Two
 * tests call the real systemd-analyze to check that the written calendar lines and units are read
 * as intended.
 */
#include "schedule/launch_agent.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "schedule_test_support.h"

namespace posella {
namespace {

using namespace posella::testing;

// The trace log's path is fixed by the first trace line of the process, so it is chosen before
// any test runs.
const std::filesystem::path traceLog = [] {
    // The process id in the name keeps separate runs of the suite from sharing one log.
    auto path = std::filesystem::temp_directory_path() /
                ("posella-launch-agent-trace-" + std::to_string(getpid()) + ".log");
    // Setting the variable during static initialisation puts it in place before any trace line
    // could be written. The last argument overwrites any value already in the environment.
    setenv("POSELLA_DIAGNOSE", path.c_str(), 1);
    return path;
}();

std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // Reads the whole file as raw bytes. A file that cannot be opened gives an empty string.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Each send gets a fresh id, so several sends built from the same sample stay distinct.
ScheduledSend sendAt(sys_seconds fire) {
    ScheduledSend send = sampleSend(fire);
    send.id = QUuid::createUuid();
    return send;
}

// Runs a program and gives its exit status and standard output.
std::pair<int, std::string> run(
    const QString& program, const QStringList& arguments,
    const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment()) {
    QProcess process;
    process.setProcessEnvironment(environment);
    // Merging standard error into standard output puts the error messages of systemd-analyze into
    // the returned text, which the assertions print on failure.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    // Waits with no time limit. A program that cannot be started gives -1 and a fixed message
    // instead of an exit code.
    if (!process.waitForFinished(-1)) return {-1, "did not run"};
    return {process.exitCode(), process.readAll().toStdString()};
}

// Fixture whose options point every path the agent touches into the temporary home, with systemctl
// replaced by the recording script.
class LaunchAgentTest : public TemporaryHome {
  protected:
    void SetUp() override {
        TemporaryHome::SetUp();
        // Removing the log first means each test sees only the trace lines it caused itself.
        std::filesystem::remove(traceLog);
        calls = root / "systemctl-calls";
        options.unitDirectory = configHome / "systemd" / "user";
        options.executable = "/usr/bin/true";
        options.systemctl = (root / "systemctl").string();
        // A fixed zone keeps the expected local minutes independent of the machine's own zone.
        options.zone = QTimeZone("Europe/Berlin");
        // The default script succeeds on every call and prints nothing.
        standIn(0, "");
    }

    // The stand-in for systemctl: records each call's arguments and answers with the given status
    // and output when its arguments contain failOn (every call when failOn is empty).
    void standIn(int status, const std::string& output, const std::string& failOn = "") {
        // The script is rewritten on each call, but the calls file is only appended to, so calls
        // made before a later standIn stay in recorded().
        std::ofstream script(options.systemctl);
        script << "#!/bin/sh\n"
               << "printf '%s\\n' \"$*\" >> '" << calls.string() << "'\n"
               << "case \"$*\" in\n  *'" << failOn << "'*)\n";
        // A message goes to standard error only when there is one. Without one the agent's report
        // falls back to the exit status, as the status-5 case below expects.
        if (!output.empty()) script << "    printf '%s\\n' '" << output << "' >&2\n";
        script << "    exit " << status << ";;\nesac\nexit 0\n";
        script.close();
        ::chmod(options.systemctl.c_str(), 0755);
    }

    // Returns the calls in the order they were made, one per line. The list is empty when no call
    // was made, because the file then does not exist.
    std::vector<std::string> recorded() const {
        std::vector<std::string> lines;
        std::ifstream in(calls);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    // File that the script appends each call's arguments to.
    std::filesystem::path calls;
    LaunchAgent::Options options;
};

TEST_F(LaunchAgentTest, WakesOncePerLocalMinuteForFutureSendsOnly) {
    const LaunchAgent agent(options);
    const sys_seconds now = at(2027, 1, 5, 8, 0);
    const std::vector<ScheduledSend> sends = {
        sendAt(now - hours{2}),               // past
        sendAt(now),                          // due now: not after now
        sendAt(at(2027, 1, 5, 8, 30, 5)),     // 09:30 in Berlin
        sendAt(at(2027, 1, 5, 8, 30, 55)),    // the same minute
        sendAt(at(2027, 7, 1, 21, 59, 0)),    // 23:59 in summer time
        sendAt(at(2027, 12, 31, 23, 15, 0)),  // 00:15 on New Year's Day
    };
    // Only the four sends strictly after 08:00 UTC count as upcoming. The sends at 08:30:05 and
    // 08:30:55 UTC fall in the same Berlin minute, 09:30, so three wake-ups remain. Each is given
    // as month, day, hour and minute, with no year.
    const LaunchAgent::Plan plan = agent.plan(sends, now);
    EXPECT_EQ(plan.upcoming, 4);
    EXPECT_EQ(plan.wakeUps,
              (std::vector<LaunchAgent::WakeUp>{{1, 5, 9, 30}, {7, 1, 23, 59}, {1, 1, 0, 15}}));
    // The line compares counts only, so a minute shared by two sends is counted as left over.
    EXPECT_EQ(LaunchAgent::carriesLine(plan),
              "[schedule] launch agent carries 3 of 4 upcoming sends; the remaining 1 fire by "
              "catch-up on the next launch");

    // In Kolkata, five and a half hours ahead of UTC, 08:30:05 becomes 14:00:05, which the wake-up
    // truncates to the minute 14:00.
    options.zone = QTimeZone("Asia/Kolkata");
    EXPECT_EQ(LaunchAgent(options).plan({sends[2]}, now).wakeUps,
              (std::vector<LaunchAgent::WakeUp>{{1, 5, 14, 0}}));
}

TEST_F(LaunchAgentTest, CarriesAtMost25WakeUpsAndSaysSo) {
    const LaunchAgent agent(options);
    const sys_seconds now = at(2027, 1, 1);
    std::vector<ScheduledSend> sends;
    // Thirty hourly sends, the first one hour after midnight UTC on 1 January.
    for (int n = 1; n <= 30; ++n) sends.push_back(sendAt(now + hours{n}));
    const LaunchAgent::Plan plan = agent.plan(sends, now);
    EXPECT_EQ(plan.wakeUps.size(), 25u);
    EXPECT_EQ(plan.upcoming, 30);
    // The 25th send fires 25 hours after now, at 01:00 UTC on 2 January, which is 02:00 in
    // Berlin's winter time.
    EXPECT_EQ(plan.wakeUps.back(), (LaunchAgent::WakeUp{1, 2, 2, 0})) << "the 25th send, in Berlin";

    const std::string line =
        "[schedule] launch agent carries 25 of 30 upcoming sends; the remaining 5 fire by "
        "catch-up on the next launch";
    EXPECT_EQ(LaunchAgent::carriesLine(plan), line);
    // Building the units writes the carries line to the trace log exactly once, because only 25 of
    // the 30 sends get a wake-up.
    const LaunchAgent::Units units = agent.units(sends, now);
    EXPECT_EQ(slurp(traceLog), line + "\n");
    size_t lines = 0;
    // Counting only matches that start after a newline counts whole OnCalendar lines, one per
    // carried wake-up.
    for (size_t at = units.timer.find("\nOnCalendar="); at != std::string::npos;
         at = units.timer.find("\nOnCalendar=", at + 1)) {
        ++lines;
    }
    EXPECT_EQ(lines, 25u);

    // With exactly 25 sends every one is carried. The log is removed first so that any new line
    // would show up.
    sends.resize(25);
    std::filesystem::remove(traceLog);
    agent.units(sends, now);
    EXPECT_FALSE(std::filesystem::exists(traceLog)) << "nothing left to catch-up, no line";
}

// rfind with position 0 tests the prefix only at the start of a line, and substr(11) skips exactly
// the eleven characters of "OnCalendar=".
std::vector<std::string> onCalendarLines(const std::string& timer) {
    std::vector<std::string> list;
    std::istringstream in(timer);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("OnCalendar=", 0) == 0) list.push_back(line.substr(11));
    }
    return list;
}

TEST_F(LaunchAgentTest, SystemdReadsEachWakeUpAsTheIntendedMinute) {
    // systemd-analyze computes the next elapse from the present moment, so the sends are placed
    // after the real clock's current second.
    const sys_seconds now = floor<seconds>(system_clock::now());
    const std::vector<seconds> ahead = {hours{1} + minutes{7} + seconds{13}, days{3} + hours{5},
                                        days{45} + minutes{31}, days{200} + hours{11},
                                        days{330} + minutes{59}};
    for (const char* zoneName :
         {"UTC", "Europe/Berlin", "Asia/Kolkata", "America/St_Johns", "Pacific/Chatham"}) {
        SCOPED_TRACE(zoneName);
        options.zone = QTimeZone(zoneName);
        ASSERT_TRUE(options.zone.isValid());
        std::vector<ScheduledSend> sends;
        std::vector<std::string> expected;
        for (const seconds offset : ahead) {
            const sys_seconds fire = now + offset;
            // A local minute that a clock change makes happen twice is skipped: systemd wakes at
            // its first occurrence, which may not be the send's.
            const auto offsetAt = [&](sys_seconds t) {
                return options.zone.offsetFromUtc(
                    QDateTime::fromSecsSinceEpoch(t.time_since_epoch().count(), QTimeZone::utc()));
            };
            // A fire within two hours either side of a change of offset is left out, which covers
            // any repeated local hour.
            if (offsetAt(fire - hours{2}) != offsetAt(fire) ||
                offsetAt(fire + hours{2}) != offsetAt(fire)) {
                continue;
            }
            sends.push_back(sendAt(fire));
            // The expected moment is the fire floored to its minute, written the way
            // systemd-analyze prints it under TZ=UTC.
            const QDateTime minute = QDateTime::fromSecsSinceEpoch(
                time_point_cast<seconds>(floor<minutes>(fire)).time_since_epoch().count(),
                QTimeZone::utc());
            expected.push_back(
                minute.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toStdString() + " UTC");
        }
        // No two sends share a minute, so each must produce its own OnCalendar line.
        const auto lines = onCalendarLines(LaunchAgent(options).units(sends, now).timer);
        ASSERT_EQ(lines.size(), sends.size());
        QStringList arguments{QStringLiteral("calendar")};
        for (const auto& l : lines) arguments << QString::fromStdString(l);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // TZ=UTC makes systemd-analyze print each next elapse in UTC, in the same form as the
        // expected strings.
        environment.insert(QStringLiteral("TZ"), QStringLiteral("UTC"));
        const auto [status, output] =
            run(QStringLiteral("systemd-analyze"), arguments, environment);
        ASSERT_EQ(status, 0) << output;
        std::vector<std::string> elapses;
        // Captures the date and time that follow the weekday on each "Next elapse" line, in the
        // order the calendar arguments were given.
        const std::regex next(R"(Next elapse: \w+ (\d{4}-\d\d-\d\d \d\d:\d\d:\d\d UTC))");
        for (std::sregex_iterator it(output.begin(), output.end(), next), end; it != end; ++it) {
            elapses.push_back((*it)[1]);
        }
        EXPECT_EQ(elapses, expected) << output;
    }
}

TEST_F(LaunchAgentTest, UnitsLoadWithAndWithoutWakeUps) {
    const sys_seconds now = floor<seconds>(system_clock::now());
    // Program paths that need care: blanks, a percent sign and a dollar go in the program word;
    // quotes and backslashes, which systemd refuses there, go through env.
    const struct {
        std::string folder;
        std::string execStart;
    } programs[] = {
        {"Posella 100% $HOME", "\"" + root.string() + "/Posella 100%% $HOME/posella\""},
        {"it's \"x\" back\\slash $5",
         "/usr/bin/env \"" + root.string() + "/it's \\\"x\\\" back\\\\slash $$5/posella\""},
    };
    // The expected lines differ by path. In the first only the percent sign is escaped, as %%. In
    // the second, run through env, the quotes and the backslash are escaped with backslashes and
    // the dollar is doubled.
    for (const auto& program : programs) {
        const std::filesystem::path executable = root / program.folder / "posella";
        std::filesystem::create_directories(executable.parent_path());
        // A symlink to /usr/bin/true gives each unusual path a real executable for systemd-analyze
        // verify to find.
        std::filesystem::create_symlink("/usr/bin/true", executable);
        options.executable = executable.string();
        LaunchAgent agent(options);

        // Each path is installed three times: with no sends, with one send two days ahead and with
        // one send two days past.
        for (const auto& sends :
             {std::vector<ScheduledSend>{}, std::vector<ScheduledSend>{sendAt(now + days{2})},
              std::vector<ScheduledSend>{sendAt(now - days{2})}}) {
            // nullopt means install reported no problem.
            ASSERT_EQ(agent.install(sends), std::nullopt);
            // verify checks both unit files as written. On failure its output is printed together
            // with both files.
            const auto [status, output] =
                run(QStringLiteral("systemd-analyze"),
                    {QStringLiteral("verify"), QString::fromStdString(agent.timerPath().string()),
                     QString::fromStdString(agent.servicePath().string())});
            EXPECT_EQ(status, 0) << output << slurp(agent.timerPath())
                                 << slurp(agent.servicePath());
            const auto lines = onCalendarLines(slurp(agent.timerPath()));
            ASSERT_FALSE(lines.empty()) << "systemd refuses a timer without a trigger";
            // With no future send the timer still carries one line, and systemd-analyze must
            // report that this line never elapses.
            if (sends.empty() || sends.front().fireDate <= now) {
                ASSERT_EQ(lines.size(), 1u);
                const auto [s, never] =
                    run(QStringLiteral("systemd-analyze"),
                        {QStringLiteral("calendar"), QString::fromStdString(lines[0])});
                EXPECT_NE(never.find("Next elapse: never"), std::string::npos) << never;
            }
        }
        const std::string service = slurp(agent.servicePath());
        // The service marks its run as a background one through an environment variable.
        EXPECT_NE(service.find("\nEnvironment=POSELLA_BACKGROUND=1\n"), std::string::npos);
        EXPECT_NE(service.find("\nExecStart=" + program.execStart + "\n"), std::string::npos)
            << service;
    }
    // Loading the agent never opens the application: only the timer is started.
    for (const auto& call : recorded()) EXPECT_EQ(call.find(".service"), std::string::npos) << call;
}

TEST_F(LaunchAgentTest, InstallWritesTheUnitsAndLoadsThem) {
    LaunchAgent agent(options);
    // A fresh temporary home has no unit files, so the agent starts out not installed.
    EXPECT_FALSE(agent.installed());
    EXPECT_EQ(agent.install({sendAt(floor<seconds>(system_clock::now()) + days{1})}), std::nullopt);
    EXPECT_TRUE(agent.installed());
    EXPECT_EQ(agent.timerPath(), configHome / "systemd/user/app.posella.Posella.schedule.timer");
    EXPECT_TRUE(std::filesystem::exists(agent.servicePath()));
    // Install reloads first so systemd reads the new files, then enables and restarts the timer.
    // The service is never named.
    EXPECT_EQ(recorded(),
              (std::vector<std::string>{"--user daemon-reload",
                                        "--user enable app.posella.Posella.schedule.timer",
                                        "--user restart app.posella.Posella.schedule.timer"}));
}

TEST_F(LaunchAgentTest, InstallReportsWhatWentWrong) {
    // Every loading failure is reported with this prefix and the reason in parentheses.
    const std::string writtenBut = "The launch agent was written but launchd would not load it (";
    const struct {
        int status;
        std::string output;
        std::string failOn;
        std::string problem;
    } cases[] = {
        {1, "Failed to enable unit: Access denied", "enable",
         writtenBut + "Failed to enable unit: Access denied)."},
        {5, "", "restart", writtenBut + "status 5)."},
        {1, "Failed to connect to bus: No medium found", "daemon-reload",
         writtenBut + "Failed to connect to bus: No medium found)."},
    };
    // Each case fails a different step. The message quotes the script's output, or gives the exit
    // status when the output is empty.
    for (const auto& c : cases) {
        standIn(c.status, c.output, c.failOn);
        EXPECT_EQ(LaunchAgent(options).install({}), c.problem);
    }

    // A systemctl path that does not exist gives a reason of its own.
    options.systemctl = (root / "no-such-systemctl").string();
    EXPECT_EQ(LaunchAgent(options).install({}), writtenBut + "launchctl would not run).");

    // A plain file where the unit folder's parent should be makes writing fail before any
    // systemctl call, and the agent then stays not installed.
    std::ofstream(root / "taken") << "a file where the unit folder should be";
    options.unitDirectory = root / "taken" / "user";
    LaunchAgent blocked(options);
    EXPECT_EQ(blocked.install({}),
              "The launch agent could not be written to " + blocked.timerPath().string() + ".");
    EXPECT_FALSE(blocked.installed());
}

TEST_F(LaunchAgentTest, UpdateReloadsOnlyAChangedInstalledAgent) {
    LaunchAgent agent(options);
    const sys_seconds now = floor<seconds>(system_clock::now());
    const std::vector<ScheduledSend> first = {sendAt(now + days{1})};

    // update only rewrites an agent that is already installed.
    agent.update(first);
    EXPECT_FALSE(agent.installed()) << "an agent that is not installed stays so";
    EXPECT_TRUE(recorded().empty());

    ASSERT_EQ(agent.install(first), std::nullopt);
    const size_t afterInstall = recorded().size();
    // Identical timer bytes skip the reload altogether.
    agent.update(first);
    EXPECT_EQ(recorded().size(), afterInstall) << "the same bytes: systemctl is not called";

    const std::string before = slurp(agent.timerPath());
    // A second send changes the timer, and the same three calls as install follow, daemon-reload
    // first.
    agent.update({first[0], sendAt(now + days{3})});
    EXPECT_NE(slurp(agent.timerPath()), before);
    const auto lines = recorded();
    ASSERT_EQ(lines.size(), afterInstall + 3);
    EXPECT_EQ(lines[afterInstall], "--user daemon-reload");

    // Only the restart fails. update still rewrites the timer and reports nothing.
    standIn(1, "Failed", "restart");
    agent.update({});  // a failing reload is silent
    // With no sends the timer keeps a single line at the epoch, a moment already past.
    EXPECT_EQ(onCalendarLines(slurp(agent.timerPath())),
              std::vector<std::string>{"1970-01-01 00:00:00 UTC"});
}

TEST_F(LaunchAgentTest, UninstallStopsTheTimerAndDeletesTheUnits) {
    LaunchAgent agent(options);
    ASSERT_EQ(agent.install({}), std::nullopt);
    const size_t afterInstall = recorded().size();
    // uninstall stops and disables the timer in one call, then reloads so systemd drops the
    // deleted units.
    agent.uninstall();
    EXPECT_FALSE(agent.installed());
    EXPECT_FALSE(std::filesystem::exists(agent.servicePath()));
    const auto lines = recorded();
    ASSERT_EQ(lines.size(), afterInstall + 2);
    EXPECT_EQ(lines[afterInstall], "--user disable --now app.posella.Posella.schedule.timer");
    EXPECT_EQ(lines[afterInstall + 1], "--user daemon-reload");

    options.systemctl = (root / "no-such-systemctl").string();
    LaunchAgent(options).uninstall();  // silent even when systemctl cannot run
}

TEST(LaunchAgentDefaults, FollowTheUserAndTheProgram) {
    // A default-built agent takes its executable from /proc/self/exe, which is the test binary
    // itself.
    const LaunchAgent agent;
    EXPECT_EQ(agent.options().label, "app.posella.Posella.schedule");
    EXPECT_EQ(agent.options().unitDirectory.filename(), "user");
    EXPECT_EQ(agent.options().executable, std::filesystem::read_symlink("/proc/self/exe").string());
}

}  // namespace
}  // namespace posella
