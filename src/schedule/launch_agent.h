#pragma once

#include <QTimeZone>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "schedule/scheduled_send.h"

namespace posella {

// A per-user systemd timer and service that open Posella in the background at the minute of
// every upcoming send, so gifts go out even after the user quit the application; it catches up
// on whatever is due when it starts. The agent carries no logic of its own and is rewritten
// whenever the pending sends change. The timer file is "the agent's file": it exists exactly
// when the agent is installed.
// Thread safety: main thread only; load() and the other operations block while systemctl runs.
class LaunchAgent {
  public:
    // One wake-up, a minute of the local calendar (every year, as the agent is rewritten long
    // before a date comes round again).
    struct WakeUp {
        int month = 1;
        int day = 1;
        int hour = 0;
        int minute = 0;
        friend bool operator==(const WakeUp&, const WakeUp&) = default;
    };

    struct Plan {
        std::vector<WakeUp> wakeUps;
        int upcoming = 0;  // sends after now, counted or not
        friend bool operator==(const Plan&, const Plan&) = default;
    };

    struct Units {
        std::string timer;
        std::string service;
        friend bool operator==(const Units&, const Units&) = default;
    };

    struct Options {
        std::string label = "app.posella.Posella.schedule";
        std::filesystem::path unitDirectory;  // configHome()/systemd/user
        std::string executable;               // the running program
        std::string systemctl = "/usr/bin/systemctl";
        QTimeZone zone = QTimeZone::systemTimeZone();
    };

    static constexpr int maxWakeUps = 25;
    // Set in the service's environment: the application starts in the background and hidden,
    // and a running instance is not brought forward.
    static constexpr std::string_view backgroundVariable = "POSELLA_BACKGROUND";

    // The default options: the user's unit folder, this executable, the machine's time zone.
    LaunchAgent();
    explicit LaunchAgent(Options options);

    const Options& options() const { return options_; }
    std::filesystem::path timerPath() const;
    std::filesystem::path servicePath() const;
    bool installed() const;

    // The wake-ups for the pending sends (earliest first): only sends after now, one per local
    // minute, at most maxWakeUps.
    Plan plan(const std::vector<ScheduledSend>& sends, std::chrono::sys_seconds now) const;
    // The unit texts for the sends; writes the "[schedule] launch agent carries …" trace line
    // when some upcoming sends are left to catch-up.
    Units units(const std::vector<ScheduledSend>& sends, std::chrono::sys_seconds now) const;
    // The OnCalendar= expression of a wake-up in this agent's zone.
    std::string calendarExpression(const WakeUp& wakeUp) const;
    // The trace line for a plan, when it leaves sends to catch-up.
    static std::optional<std::string> carriesLine(const Plan& plan);

    // Writes the units for the sends and loads them; the problem text for the user, if any.
    std::optional<std::string> install(const std::vector<ScheduledSend>& sends);
    // Rewrites and reloads an installed agent; silent, and no reload when nothing changed.
    void update(const std::vector<ScheduledSend>& sends);
    // Stops the timer and deletes the units; silent.
    void uninstall();
    // (Re)loads the written units into the user's systemd; the problem text, if any.
    std::optional<std::string> load();

  private:
    Options options_;

    struct Run {
        int status = -1;
        std::string output;
    };
    Run systemctl(const std::vector<std::string>& arguments) const;
    bool write(const Units& units) const;
};

}  // namespace posella
