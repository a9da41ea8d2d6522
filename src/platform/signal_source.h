#pragma once

#include <QObject>

#include <memory>
#include <vector>

class QSocketNotifier;

namespace posella {

// Delivers process signals on the thread that owns this object (the main thread), through a
// self-pipe the asynchronous handler writes the signal number into: the handler itself does
// nothing that is unsafe in a signal context, and the work runs as an ordinary Qt event.
// One source per process. Thread safety: construct and destroy on the main thread.
class SignalSource : public QObject {
    Q_OBJECT
  public:
    // Installs handlers for the signals (replacing ignore or default actions).
    explicit SignalSource(const std::vector<int>& signalNumbers, QObject* parent = nullptr);
    ~SignalSource() override;

  signals:
    void received(int signal);

  private:
    void drain();
    std::vector<int> signals_;
    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace posella
