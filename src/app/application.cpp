#include "app/application.h"

#include <QApplication>
#include <QLabel>
#include <QOpenGLContext>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <variant>

#include "app/app_delegate.h"
#include "app/app_icon.h"
#include "app/flags.h"
#include "app/memory_check.h"
#include "app/offline_runner.h"
#include "app/single_instance.h"
#include "cards/card_store.h"
#include "engine/posella_engine.h"
#include "gift/gift_composer.h"
#include "gift/gift_handoff.h"
#include "platform/environment.h"
#include "platform/notifications.h"
#include "platform/process.h"
#include "platform/reduce_motion.h"
#include "platform/settings.h"
#include "platform/trace.h"
#include "recipe/gift_code.h"
#include "recipe/launch_recipe.h"
#include "schedule/application_ports.h"
#include "schedule/gift_calendar.h"
#include "schedule/gift_scheduler.h"
#include "schedule/launch_agent.h"
#include "schedule/schedule_store.h"
#include "ui/orbit_view.h"

namespace posella {
namespace {

bool nonEmpty(const char* value) {
    return value && *value;
}

// Where the launch recipe will come from, for the trace log.
std::string launchRecipeSource(const Settings& settings) {
    if (nonEmpty(environment::code())) return "POSELLA_CODE";
    if (auto stored = settings.string("recipe"); stored && decodeGiftCode(*stored))
        return "settings";
    return "random";
}

// The live view, or a note where the display gives windows no OpenGL 3.3 (Qt's offscreen
// platform, some remote sessions): the shell still runs, and the note says how to get a picture.
QWidget* makeLiveView(PosellaEngine& engine) {
    QOpenGLContext probe;
    QSurfaceFormat format;
    format.setVersion(3, 3);
    format.setProfile(QSurfaceFormat::CoreProfile);
    probe.setFormat(format);
    if (probe.create() && probe.format().majorVersion() >= 3) return new OrbitView(engine);
    auto* note = new QLabel(QString::fromStdString(
        "This display gives windows no OpenGL 3.3, which the live view needs. "
        "“posella --render FILE.png” still draws the arrangement:\n\n" +
        engine.statLine()));
    note->setAlignment(Qt::AlignCenter);
    note->setWordWrap(true);
    QObject::connect(&engine, &PosellaEngine::statLineChanged, note, [note, &engine] {
        note->setText(QString::fromStdString(
            "This display gives windows no OpenGL 3.3, which the live view needs. "
            "“posella --render FILE.png” still draws the arrangement:\n\n" +
            engine.statLine()));
    });
    return note;
}

// The scheduler and what it needs, made once at launch and kept until the process ends.
struct SchedulerParts {
    ScheduleStore store;
    GiftCalendar calendar;
    LaunchAgent agent;
    GiftHandoff handoff{desktopHandoffPlatform()};
    DesktopNotifier notifier;
    GiftScheduler scheduler{
        calendar, store, agent,
        applicationPorts(composerStep(GiftComposer(renderGiftPortrait)), handoff, notifier)};
};

}  // namespace

int runApplication(int argc, char** argv) {
    // Read before anything is built: a pin that is not a boolean ends the launch.
    const auto pin = parseReduceMotionPin(environment::reduceMotion());
    if (const auto* refusal = std::get_if<ReduceMotionRefusal>(&pin)) {
        std::fprintf(stderr, "%s\n", refusal->message.c_str());
        return 1;
    }
    // An ambient code that does not decode ends the launch before any window or other instance
    // is involved.
    if (const char* code = environment::code(); code && *code && !decodeGiftCode(code)) {
        std::fprintf(stderr, "POSELLA_CODE=%s is not a valid gift code\n", code);
        return 1;
    }
    preferSingleRasterThread();
    QApplication::setOrganizationName("Posella");
    QApplication::setApplicationName("Posella");
    QApplication::setApplicationVersion(POSELLA_VERSION);
    QApplication::setDesktopFileName("app.posella.Posella");
    QApplication application(argc, argv);
    // The arrangement can live on the desktop and in the tray alone.
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setWindowIcon(posellaIcon());

    const Arguments arguments(argv + std::min(argc, 1), argv + argc);
    const bool headless = isHeadlessRun();
    const bool background = nonEmpty(environment::background());

    // One instance per user and settings: a later launch hands its link (or its wish to see the
    // window) to the running one and ends. A measurement (--reset-loop) runs on its own.
    std::optional<InstanceServer> server;
    if (!headless) {
        const QString name = instanceSocketName(defaultSettingsPath());
        // A wake-up of the launch agent that finds the application running asks for nothing.
        std::vector<std::string> handed = arguments;
        if (background && positionalArguments(arguments).empty()) handed = {"--background"};
        if (forwardToRunningInstance(name, handed)) return 0;
        server.emplace();
        if (!server->listen(name)) {
            // Another launch won the race to listen: it is the running instance now.
            if (forwardToRunningInstance(name, handed)) return 0;
            std::fprintf(stderr, "Posella: another instance could not be reached (%s)\n",
                         server->errorString().toLocal8Bit().constData());
            server.reset();
        }
    }

    const std::string source = launchRecipeSource(settings());
    DesktopReduceMotion reduceMotion;
    EngineOptions options;
    options.recipe = launchRecipe(settings(), gatedCardPersistence());
    options.settings = headless ? nullptr : &settings();
    options.reduceMotionSource = &reduceMotion;
    options.reduceMotionPin = std::get<std::optional<bool>>(pin);
    options.handleSignals = true;
    PosellaEngine engine(options);
    trace("[lifecycle] launch recipe " + encodeGiftCode(engine.recipe()) + " from " + source);

    QWidget* view = makeLiveView(engine);

    std::unique_ptr<SchedulerParts> scheduling;
    DelegateOptions delegateOptions;
    delegateOptions.background = background;
    if (!headless) {
        delegateOptions.startScheduler = [&scheduling] {
            scheduling = std::make_unique<SchedulerParts>();
            scheduling->scheduler.start();
        };
    }
    std::optional<int64_t> resetLoop;
    if (flagPresent("--reset-loop", arguments))
        if (auto value = flagValue("--reset-loop", arguments)) resetLoop = parseInteger(*value);
    if (resetLoop && *resetLoop > 0) {
        delegateOptions.startMemoryCheck = [&engine, view,
                                            count = int(std::min<int64_t>(*resetLoop, 100'000))] {
            runMemoryCheck(engine, view, count, [](int status) { QApplication::exit(status); });
        };
    }

    AppDelegate delegate(engine, settings(), view, delegateOptions);
    if (server)
        QObject::connect(&*server, &InstanceServer::argumentsReceived, &delegate,
                         [&delegate](const std::vector<std::string>& handed) {
                             // A wake-up of the launch agent asks for nothing.
                             if (handed.size() == 1 && handed.front() == "--background") return;
                             delegate.handleLaunchArguments(handed);
                         });
    delegate.didFinishLaunching();
    if (const auto urls = positionalArguments(arguments); !urls.empty()) delegate.openURLs(urls);
    const int status = application.exec();
    // The scheduler's worker results arrive through the event loop, which has stopped.
    return status;
}

}  // namespace posella
