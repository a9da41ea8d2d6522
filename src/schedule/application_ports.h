#pragma once

#include <functional>

#include "gift/gift_composer.h"
#include "gift/gift_handoff.h"
#include "platform/notifications.h"
#include "schedule/gift_scheduler.h"

namespace posella {

// Composing one send's gift: slow (the composer renders the portrait in-process), so it runs on a
// worker thread.
using ComposeStep =
    std::function<ComposeResult(const PosellaRecipe& recipe, const ScheduledSend& send)>;

// The composer writing the gift into the default gift folder.
ComposeStep composerStep(GiftComposer composer);

// The scheduler's ports in the running application: the compose step on a worker thread with
// its result back on the main thread's event loop, the hand-off, desktop notifications, the
// system clock in whole seconds and Qt's single-shot timers. The hand-off and the notifier
// outlive the scheduler. Main thread only; needs a running Qt event loop.
SchedulerPorts applicationPorts(ComposeStep compose, GiftHandoff& handoff,
                                DesktopNotifier& notifier);

}  // namespace posella
