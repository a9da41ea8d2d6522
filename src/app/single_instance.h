#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace posella {

// One running Posella per user and settings file. The first instance listens on a local socket
// in the abstract namespace (so a crash leaves no stale socket file behind); a later launch
// connects first and hands its arguments over, and the running instance acts on them (a gift
// link, or bringing its window forward) while the later one exits.
//
// The wire format: a four-byte big-endian length, then the arguments (without the program path)
// as UTF-8 strings, each followed by a NUL byte; at most maxMessageBytes in all. The running
// instance answers "ok\n" once it has taken them.
// Thread safety: main thread only.

inline constexpr int maxMessageBytes = 65536;

// The socket's name: the user id and a fingerprint of the settings file, so that a test or a
// second account with its own settings runs its own instance.
QString instanceSocketName(const std::string& settingsPath);

// Hands the arguments to a running instance. True when one took them; false when none is
// listening (or it did not answer within the time-out), in which case this process should become
// the running instance.
bool forwardToRunningInstance(const QString& socketName, const std::vector<std::string>& arguments,
                              int timeoutMs = 5000);

// The listening side: delivers each later launch's arguments on the main thread.
class InstanceServer : public QObject {
    Q_OBJECT
  public:
    explicit InstanceServer(QObject* parent = nullptr);

    // Starts listening; false when another process already listens under the name.
    bool listen(const QString& socketName);
    QString errorString() const { return server_.errorString(); }

  signals:
    void argumentsReceived(const std::vector<std::string>& arguments);

  private:
    void accept();
    QLocalServer server_;
};

// The arguments that are not flags, flag values or single-dash words, in order: on Linux the URLs
// the desktop asks the application to open arrive this way ("posella %u").
std::vector<std::string> positionalArguments(const std::vector<std::string>& arguments);

// The wire form of arguments and its reader (absent when the bytes are not a whole message).
QByteArray encodeInstanceMessage(const std::vector<std::string>& arguments);
std::optional<std::vector<std::string>> decodeInstanceMessage(const QByteArray& bytes);

}  // namespace posella
