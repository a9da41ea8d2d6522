/*
 * Whole-file I/O through Qt. replaceFileAtomically writes through QSaveFile, which replaces the
 * target only on commit. A hook, settable for tests and guarded by a mutex, runs between the flush
 * and the commit. readWholeFile returns the full content, or nothing on failure.
 */
#include "schedule/atomic_file.h"

#include <QFile>
#include <QSaveFile>

#include <mutex>

namespace posella {
namespace {

std::mutex hookMutex;
std::function<void(const std::filesystem::path&)> beforeReplace;

}  // namespace

void setBeforeReplaceHookForTesting(std::function<void(const std::filesystem::path&)> hook) {
    std::lock_guard lock(hookMutex);
    beforeReplace = std::move(hook);
}

bool replaceFileAtomically(const std::filesystem::path& path, std::string_view bytes) {
    QSaveFile file(QString::fromStdString(path.string()));
    if (!file.open(QIODevice::WriteOnly)) return false;
    const auto size = static_cast<qint64>(bytes.size());
    if (file.write(bytes.data(), size) != size) {
        // Cancelling makes the later destruction discard the partial temporary file, leaving the
        // target untouched.
        file.cancelWriting();
        return false;
    }
    if (!file.flush()) {
        file.cancelWriting();
        return false;
    }
    // The hook is copied under the lock and called outside it. A hook that blocks or ends the
    // process therefore never holds the mutex, and a concurrent setter cannot swap it mid-call.
    std::function<void(const std::filesystem::path&)> hook;
    {
        std::lock_guard lock(hookMutex);
        hook = beforeReplace;
    }
    if (hook) hook(path);
    return file.commit();
}

std::optional<std::string> readWholeFile(const std::filesystem::path& path) {
    QFile file(QString::fromStdString(path.string()));
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) return std::nullopt;
    return bytes.toStdString();
}

}  // namespace posella
