/*
 * Connects the gift scheduler to the running application. composerStep wraps a GiftComposer as a
 * compose function. applicationPorts fills SchedulerPorts with closures: composing runs on a
 * detached thread and its result is posted back through the Qt event loop, hand-offs and
 * notifications go to objects held by reference, and the clock and timers come from the system and
 * Qt.
 */
#include "schedule/application_ports.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QTimer>

#include <thread>

namespace posella {

ComposeStep composerStep(GiftComposer composer) {
    return [composer = std::move(composer)](const PosellaRecipe& recipe,
                                            const ScheduledSend& send) {
        return composer.compose(recipe, send.note, send.senderName, send.recipient, std::nullopt);
    };
}

SchedulerPorts applicationPorts(ComposeStep compose, GiftHandoff& handoff,
                                DesktopNotifier& notifier) {
    SchedulerPorts ports;
    ports.compose = [compose = std::move(compose)](const PosellaRecipe& recipe,
                                                   const ScheduledSend& send,
                                                   std::function<void(ComposeResult)> done) {
        // The thread captures its own copies of recipe, send and completion, so the caller's
        // arguments may go away before it runs; once detached, nothing joins it.
        std::thread([compose, recipe, send, done = std::move(done)] {
            ComposeResult result = compose(recipe, send);
            // A queued call on the application object runs done on that object's thread, not on
            // the worker.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [done, result = std::move(result)] { done(result); },
                Qt::QueuedConnection);
        }).detach();
    };
    // handoff and notifier are captured by reference, so both must outlive the returned ports.
    ports.handoff = [&handoff](const Draft& draft, bool autoSend,
                               std::function<void(HandoffResult)> done) {
        handoff.hand(draft, autoSend, std::move(done));
    };
    ports.notify = [&notifier](const std::string& title, const std::string& body, bool sound) {
        notifier.post(title, body, sound);
    };
    ports.now = [] {
        // Whole seconds match the sys_seconds fire dates the scheduler compares with.
        return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    };
    ports.after = [](std::chrono::milliseconds delay, std::function<void()> work) {
        QTimer::singleShot(delay, QCoreApplication::instance(), std::move(work));
    };
    return ports;
}

}  // namespace posella
