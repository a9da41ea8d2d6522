/*
 * Keeps the headless flag in one atomic so any thread can read it.
 */
#include "platform/process.h"

#include <atomic>

namespace posella {
namespace {
std::atomic<bool> headless{false};
}

void setHeadlessRun(bool value) {
    headless.store(value);
}
bool isHeadlessRun() {
    return headless.load();
}

}  // namespace posella
