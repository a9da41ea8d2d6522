/*
 * Keeps one running instance per user and settings file by handing a later launch's arguments over
 * a local socket. A launch first tries forwardToRunningInstance, which frames the arguments with
 * encodeInstanceMessage and waits for an "ok\n" reply. When that fails, the launch listens through
 * InstanceServer instead. Its per-connection handler gathers bytes until the announced length is
 * in, checks them with decodeInstanceMessage, answers, and emits the arguments. Both sides share
 * the length prefix read by readLength and the maxMessageBytes cap.
 */
#include "app/single_instance.h"

#include <unistd.h>

#include <QElapsedTimer>
#include <QLocalSocket>
#include <QPointer>

#include <cstdio>

#include "app/flags.h"
#include "platform/fnv1a.h"

namespace posella {
namespace {

// Callers must check that at least four bytes are present before calling this.
uint32_t readLength(const QByteArray& bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

}  // namespace

QString instanceSocketName(const std::string& settingsPath) {
    Fnv1a hash;
    hash.bytes(settingsPath.data(), settingsPath.size());
    char name[96];
    // The user id and the settings path's hash, as 16 hex digits, give each user and settings file
    // its own socket. Two launches with the same file therefore meet on the same name.
    std::snprintf(name, sizeof name, "app.posella.Posella.%u.%016llx", unsigned(::getuid()),
                  static_cast<unsigned long long>(hash.value));
    return QString::fromLatin1(name);
}

QByteArray encodeInstanceMessage(const std::vector<std::string>& arguments) {
    QByteArray body;
    for (const std::string& argument : arguments) {
        body.append(argument.data(), qsizetype(argument.size()));
        body.append('\0');
    }
    const auto n = uint32_t(body.size());
    QByteArray message;
    // Example: {"a", "bc"} gives the 5-byte body a NUL b c NUL, so the message is 00 00 00 05
    // followed by that body, 9 bytes in all.
    message.append(char(n >> 24)).append(char(n >> 16)).append(char(n >> 8)).append(char(n));
    message.append(body);
    return message;
}

std::optional<std::vector<std::string>> decodeInstanceMessage(const QByteArray& bytes) {
    if (bytes.size() < 4) return std::nullopt;
    const uint32_t n = readLength(bytes);
    // The prefix must match the remaining bytes exactly, so a partial or padded buffer is rejected
    // rather than read. An empty argument list is just the prefix with n 0, and it decodes to an
    // empty vector.
    if (n > uint32_t(maxMessageBytes) || qsizetype(n) + 4 != bytes.size()) return std::nullopt;
    // A body that does not end in NUL would leave its last argument without a terminator, and the
    // loop below would drop it.
    if (n > 0 && bytes.back() != '\0') return std::nullopt;
    std::vector<std::string> arguments;
    qsizetype start = 4;
    for (qsizetype i = 4; i < bytes.size(); ++i) {
        if (bytes[i] != '\0') continue;
        arguments.emplace_back(bytes.constData() + start, size_t(i - start));
        start = i + 1;
    }
    return arguments;
}

bool forwardToRunningInstance(const QString& socketName, const std::vector<std::string>& arguments,
                              int timeoutMs) {
    QLocalSocket socket;
    // This must match the server's option, since an abstract-namespace name and a socket-file name
    // are different addresses.
    socket.setSocketOptions(QLocalSocket::AbstractNamespaceOption);
    socket.connectToServer(socketName);
    if (!socket.waitForConnected(timeoutMs)) return false;
    const QByteArray message = encodeInstanceMessage(arguments);
    if (message.size() > maxMessageBytes + 4) return false;
    socket.write(message);
    if (!socket.waitForBytesWritten(timeoutMs)) return false;
    QElapsedTimer clock;
    clock.start();
    QByteArray answer;
    // Reads until a newline arrives or the time-out runs out. Each wait is given only the time
    // left, so the total wait stays within timeoutMs.
    while (!answer.contains('\n') && clock.elapsed() < timeoutMs) {
        if (!socket.waitForReadyRead(int(timeoutMs - clock.elapsed()))) break;
        answer += socket.readAll();
    }
    return answer.startsWith("ok\n");
}

InstanceServer::InstanceServer(QObject* parent) : QObject(parent) {
    server_.setSocketOptions(QLocalServer::AbstractNamespaceOption);
    connect(&server_, &QLocalServer::newConnection, this, &InstanceServer::accept);
}

bool InstanceServer::listen(const QString& socketName) {
    return server_.listen(socketName);
}

void InstanceServer::accept() {
    while (QLocalSocket* socket = server_.nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // Each connection gets its own buffer, which is deleted when its socket is destroyed after
        // disconnecting.
        auto* buffer = new QByteArray();
        connect(socket, &QObject::destroyed, this, [buffer] { delete buffer; });
        connect(socket, &QLocalSocket::readyRead, this, [this, socket, buffer] {
            *buffer += socket->readAll();
            if (buffer->size() < 4) return;
            const uint32_t n = readLength(*buffer);
            // A peer that announces more than any launch could send is not a launch.
            if (n > uint32_t(maxMessageBytes) || buffer->size() > qsizetype(n) + 4) {
                socket->abort();
                return;
            }
            if (buffer->size() < qsizetype(n) + 4) return;
            auto arguments = decodeInstanceMessage(*buffer);
            buffer->clear();
            if (!arguments) {
                socket->abort();
                return;
            }
            // The reply goes out before the signal, so the forwarding launch can exit without
            // waiting on whatever the receiver does with the arguments.
            socket->write("ok\n");
            socket->flush();
            socket->disconnectFromServer();
            emit argumentsReceived(*arguments);
        });
    }
}

std::vector<std::string> positionalArguments(const std::vector<std::string>& arguments) {
    std::vector<std::string> positional;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& a = arguments[i];
        // A value flag also consumes the following argument, so its value is never taken as
        // positional.
        if (isValueFlag(a)) {
            ++i;
            continue;
        }
        // Flags, and single-dash arguments, which are not flags and are ignored.
        if (a.starts_with("-")) continue;
        positional.push_back(a);
    }
    return positional;
}

}  // namespace posella
