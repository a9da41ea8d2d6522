/*
 * Turns the pending scheduled sends into a systemd user timer and service pair that opens the
 * application, in the background, at the local minute of each upcoming send. plan keeps only
 * future sends, merges those falling on the same local minute and stops adding wake-ups at
 * maxWakeUps. units renders both unit texts from that plan, and write replaces the service file
 * and then the timer file. install and update follow a write with load, which runs systemctl, and
 * update skips that step when neither file's text changed.
 */
#include "schedule/launch_agent.h"

#include <QDateTime>
#include <QProcess>
#include <QStringList>

#include <algorithm>
#include <array>
#include <cstdio>
#include <set>

#include "platform/paths.h"
#include "platform/trace.h"
#include "schedule/atomic_file.h"

namespace posella {
namespace {

using namespace std::chrono;

// Zero-pads a calendar field to at least two digits: 7 gives "07" and 12 stays "12".
std::string two(int value) {
    std::array<char, 8> buffer{};
    std::snprintf(buffer.data(), buffer.size(), "%02d", value);
    return buffer.data();
}

// The ExecStart= line for a program path. systemd takes the program word literally apart from
// "%" specifiers and refuses one holding quotes, backslashes or control characters; such a path
// is handed to env as an argument instead, where C escapes and "$$" carry any byte.
std::string execLine(std::string_view path) {
    // One such byte anywhere makes the whole path go through env, not just the part holding it.
    const bool refused = std::any_of(path.begin(), path.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return c == '"' || c == '\'' || c == '\\' || u < 0x20 || u == 0x7f;
    });
    // For example, /usr/bin/posella becomes "/usr/bin/posella" and /opt/a"b becomes /usr/bin/env
    // "/opt/a\"b".
    std::string out = refused ? "/usr/bin/env \"" : "\"";
    for (char c : path) {
        const auto u = static_cast<unsigned char>(c);
        // Specifiers are expanded in both forms, so "%" is doubled whichever form is chosen.
        if (c == '%') {
            out += "%%";
        } else if (!refused) {
            out.push_back(c);
        } else if (c == '\\' || c == '"') {
            out.push_back('\\');
            out.push_back(c);
        } else if (c == '$') {
            out += "$$";
        } else if (u < 0x20 || u == 0x7f) {
            // A tab (0x09) becomes the four characters \x09.
            std::array<char, 8> hex{};
            std::snprintf(hex.data(), hex.size(), "\\x%02x", u);
            out += hex.data();
        } else {
            out.push_back(c);
        }
    }
    return out + "\"";
}

// systemd knows a zone by its tz database file; any other name would stop the timer loading.
bool systemdKnowsZone(const QByteArray& id) {
    // Rejecting empty, absolute and ".."-holding names keeps the file lookup inside the zoneinfo
    // directory.
    if (id.isEmpty() || id.contains("..") || id.startsWith('/')) return false;
    std::error_code error;
    return std::filesystem::is_regular_file("/usr/share/zoneinfo/" + id.toStdString(), error);
}

// Written whenever the plan has no wake-ups.
constexpr std::string_view neverLine =
    "# No send is pending. systemd will not load a timer without a trigger, so this one names a\n"
    "# moment long past: the timer stays loadable and never fires.\n"
    "OnCalendar=1970-01-01 00:00:00 UTC\n";

}  // namespace

LaunchAgent::LaunchAgent()
    : LaunchAgent(Options{.unitDirectory = std::filesystem::path(configHome()) / "systemd" / "user",
                          .executable = executablePath()}) {}

LaunchAgent::LaunchAgent(Options options) : options_(std::move(options)) {}

std::filesystem::path LaunchAgent::timerPath() const {
    return options_.unitDirectory / (options_.label + ".timer");
}

std::filesystem::path LaunchAgent::servicePath() const {
    return options_.unitDirectory / (options_.label + ".service");
}

bool LaunchAgent::installed() const {
    std::error_code error;
    return std::filesystem::exists(timerPath(), error);
}

LaunchAgent::Plan LaunchAgent::plan(const std::vector<ScheduledSend>& sends,
                                    sys_seconds now) const {
    Plan plan;
    std::set<std::string> seen;
    for (const auto& send : sends) {
        // Sends due at or before now are neither counted nor woken for.
        if (send.fireDate <= now) continue;
        ++plan.upcoming;
        // Past the cap a send is still counted in upcoming, which is what carriesLine reports, but
        // gets no wake-up, even one that would share an earlier minute.
        if (static_cast<int>(plan.wakeUps.size()) >= maxWakeUps) continue;
        const QDateTime local =
            QDateTime::fromSecsSinceEpoch(send.fireDate.time_since_epoch().count(), options_.zone);
        const WakeUp wake{local.date().month(), local.date().day(), local.time().hour(),
                          local.time().minute()};
        const std::string key = std::to_string(wake.month) + "/" + std::to_string(wake.day) + " " +
                                std::to_string(wake.hour) + ":" + std::to_string(wake.minute);
        // Seconds are dropped, so sends at 09:30:10 and 09:30:50 on 14 June share the key "6/14
        // 9:30" and one wake-up.
        if (seen.insert(key).second) plan.wakeUps.push_back(wake);
    }
    return plan;
}

std::optional<std::string> LaunchAgent::carriesLine(const Plan& plan) {
    const int carried = static_cast<int>(plan.wakeUps.size());
    // With 5 upcoming sends and 3 carried, the line reads "carries 3 of 5 upcoming sends; the
    // remaining 2 fire by catch-up on the next launch".
    if (plan.upcoming <= carried) return std::nullopt;
    return "[schedule] launch agent carries " + std::to_string(carried) + " of " +
           std::to_string(plan.upcoming) + " upcoming sends; the remaining " +
           std::to_string(plan.upcoming - carried) + " fire by catch-up on the next launch";
}

std::string LaunchAgent::calendarExpression(const WakeUp& wake) const {
    // The wake-up holds no year, so "*-06-14 09:30:00" matches that minute in any year.
    std::string expression = "*-" + two(wake.month) + "-" + two(wake.day) + " " + two(wake.hour) +
                             ":" + two(wake.minute) + ":00";
    // Naming the zone keeps the wake-up on the intended minute even when the user's systemd runs
    // in another zone than the application.
    const QByteArray zone = options_.zone.id();
    // Without a known zone, the expression is read in systemd's own zone.
    if (systemdKnowsZone(zone)) expression += " " + zone.toStdString();
    return expression;
}

LaunchAgent::Units LaunchAgent::units(const std::vector<ScheduledSend>& sends,
                                      sys_seconds now) const {
    const Plan planned = plan(sends, now);
    if (auto line = carriesLine(planned)) trace(*line);

    Units units;
    units.timer =
        "# Written by Posella whenever its scheduled sends change; edits here are replaced.\n"
        "[Unit]\n"
        "Description=Open Posella for its scheduled sends\n"
        "\n"
        "[Timer]\n"
        "Unit=" +
        options_.label + ".service\n";
    // An empty plan still yields a trigger, so the timer stays loadable.
    if (planned.wakeUps.empty()) {
        units.timer += neverLine;
    }
    for (const auto& wake : planned.wakeUps) {
        units.timer += "OnCalendar=" + calendarExpression(wake) + "\n";
    }
    // Opening the application at load time or for wake-ups missed while the computer was off is
    // left to the application's own catch-up.
    units.timer +=
        "AccuracySec=1s\n"
        "Persistent=false\n"
        "\n"
        "[Install]\n"
        "WantedBy=timers.target\n";

    units.service =
        "# Written by Posella whenever its scheduled sends change; edits here are replaced.\n"
        "[Unit]\n"
        "Description=Posella, opened in the background for a scheduled send\n"
        // Without a display the application cannot start; the wake-up is then skipped quietly.
        "ConditionEnvironment=|DISPLAY\n"
        "ConditionEnvironment=|WAYLAND_DISPLAY\n"
        "\n"
        "[Service]\n"
        "Type=exec\n"
        "Environment=" +
        std::string(backgroundVariable) +
        "=1\n"
        "ExecStart=" +
        execLine(options_.executable) + "\n";
    return units;
}

bool LaunchAgent::write(const Units& units) const {
    // The service is written first; if it fails, the timer file is left as it was.
    if (options_.executable.empty()) return false;
    return replaceFileAtomically(servicePath(), units.service) &&
           replaceFileAtomically(timerPath(), units.timer);
}

std::optional<std::string> LaunchAgent::install(const std::vector<ScheduledSend>& sends) {
    std::error_code ignored;
    // A directory that cannot be made shows up as a failed write, which carries the message.
    std::filesystem::create_directories(options_.unitDirectory, ignored);
    if (!write(units(sends, floor<seconds>(system_clock::now())))) {
        return "The launch agent could not be written to " + timerPath().string() + ".";
    }
    return load();
}

void LaunchAgent::update(const std::vector<ScheduledSend>& sends) {
    if (!installed()) return;
    // Both files are read before and after writing, so an unchanged pair needs no reload.
    const auto before = std::make_pair(readWholeFile(timerPath()), readWholeFile(servicePath()));
    if (!write(units(sends, floor<seconds>(system_clock::now())))) return;
    const auto after = std::make_pair(readWholeFile(timerPath()), readWholeFile(servicePath()));
    // If either file was unreadable before, load runs even when the contents now match.
    if (before.first && before.second && before == after) return;
    load();
}

void LaunchAgent::uninstall() {
    // The timer is stopped and disabled before its files go, and the final daemon-reload makes
    // systemd drop the removed units.
    systemctl({"disable", "--now", options_.label + ".timer"});
    std::error_code ignored;
    std::filesystem::remove(timerPath(), ignored);
    std::filesystem::remove(servicePath(), ignored);
    systemctl({"daemon-reload"});
}

std::optional<std::string> LaunchAgent::load() {
    // A reload makes systemd read the new files; the restart re-arms the timer with the new
    // wake-ups even when it had already run out of them.
    const std::vector<std::vector<std::string>> steps = {
        {"daemon-reload"},
        {"enable", options_.label + ".timer"},
        {"restart", options_.label + ".timer"},
    };
    // The steps stop at the first failure; its output, or else its status, goes into the message.
    for (const auto& step : steps) {
        const Run run = systemctl(step);
        if (run.status == 0) continue;
        const std::string said =
            run.output.empty() ? "status " + std::to_string(run.status) : run.output;
        return "The launch agent was written but launchd would not load it (" + said + ").";
    }
    return std::nullopt;
}

LaunchAgent::Run LaunchAgent::systemctl(const std::vector<std::string>& arguments) const {
    // "--user" comes before every other argument, so every command addresses the user's service
    // manager.
    QStringList list{QStringLiteral("--user")};
    for (const auto& a : arguments) list << QString::fromStdString(a);
    QProcess process;
    // Merged channels put systemctl's error text into the output that load reports.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QString::fromStdString(options_.systemctl), list);
    if (!process.waitForStarted(-1)) return {-1, "launchctl would not run"};
    // Closing the write channel gives systemctl end-of-input should it read from stdin.
    process.closeWriteChannel();
    // systemctl answers at once unless the user's systemd is stuck; a minute is ample.
    if (!process.waitForFinished(60'000)) {
        // After the kill, the wait reaps the process before returning.
        process.kill();
        process.waitForFinished(-1);
        return {-1, "systemctl did not answer within a minute"};
    }
    std::string output = process.readAll().trimmed().toStdString();
    // A crashed or killed systemctl reports status -1 along with whatever it printed.
    if (process.exitStatus() != QProcess::NormalExit) return {-1, output};
    return {process.exitCode(), output};
}

}  // namespace posella
