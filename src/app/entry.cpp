#include "app/entry.h"

#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>

#include "app/application.h"
#include "app/flags.h"
#include "app/offline_runner.h"
#include "gift/gift_email.h"
#include "platform/process.h"
#include "schedule/schedule_check.h"

namespace posella {
namespace {

void writeTo(FILE* stream, const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

}  // namespace

int processEntry(int argc, char** argv) {
    const Arguments arguments(argv, argv + argc);

    // The scene engine attaches its own handlers later; until then these must not end the
    // process. SIGPWR stands in for the SIGINFO Linux does not have.
    for (int signal : {SIGUSR1, SIGUSR2, SIGWINCH, SIGHUP, SIGPWR, SIGURG})
        std::signal(signal, SIG_IGN);

    for (const auto& a : arguments) {
        if (a == "--help" || a == "-h") {
            writeTo(stdout, helpText() + "\n");
            return 0;
        }
    }
    if (auto refusal = checkArguments(arguments)) {
        writeTo(stderr, refusal->standardError);
        return refusal->status;
    }

    setHeadlessRun(isHeadlessArguments(arguments));

    if (flagPresent("--export", arguments)) return runExport(arguments);
    for (auto flag : headlessRenderFlags())
        if (flagPresent(flag, arguments)) return runOffline(arguments);
    if (flagPresent("--gift-email", arguments)) return runGiftEmail(arguments, renderGiftPortrait);
    if (flagPresent("--schedule-check", arguments)) return runScheduleCheck(std::cout, std::cerr);
    return runApplication(argc, argv);
}

}  // namespace posella
