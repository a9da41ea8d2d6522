#include "platform/signal_source.h"

#include <fcntl.h>
#include <unistd.h>

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>

namespace posella {
namespace {

int pipeEnds[2] = {-1, -1};

extern "C" void writeSignalNumber(int signal) {
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signal);
    // A full pipe drops the signal: the main thread is far behind and will see the earlier ones.
    [[maybe_unused]] const ssize_t ignored = ::write(pipeEnds[1], &byte, 1);
    errno = saved;
}

}  // namespace

SignalSource::SignalSource(const std::vector<int>& signalNumbers, QObject* parent)
    : QObject(parent), signals_(signalNumbers) {
    if (pipeEnds[0] < 0 && ::pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0) return;
    notifier_ = new QSocketNotifier(pipeEnds[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &SignalSource::drain);
    struct sigaction action {};
    action.sa_handler = writeSignalNumber;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : signals_) ::sigaction(signal, &action, nullptr);
}

SignalSource::~SignalSource() {
    // Back to ignoring: a signal after the source is gone must not end the process.
    for (int signal : signals_) std::signal(signal, SIG_IGN);
}

void SignalSource::drain() {
    unsigned char bytes[64];
    for (;;) {
        const ssize_t n = ::read(pipeEnds[0], bytes, sizeof bytes);
        if (n <= 0) break;
        for (ssize_t i = 0; i < n; ++i) emit received(int(bytes[i]));
    }
}

}  // namespace posella
