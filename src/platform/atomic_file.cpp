#include "platform/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QSaveFile>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <system_error>

namespace posella {
namespace {

std::mutex hookMutex;
std::function<void(const std::filesystem::path&)> beforeCommit;

// strerror is not safe off the main thread, where gifts are composed.
std::string reasonOf(int error) {
    return std::generic_category().message(error);
}

// The process's file-creation mask, read without setting it: umask() would change it for every
// thread for a moment.
mode_t processUmask() {
    if (FILE* status = std::fopen("/proc/self/status", "re")) {
        char line[256];
        unsigned mask = 0;
        bool found = false;
        while (std::fgets(line, sizeof line, status)) {
            if (std::sscanf(line, "Umask: %o", &mask) == 1) {
                found = true;
                break;
            }
        }
        std::fclose(status);
        if (found) return static_cast<mode_t>(mask);
    }
    return 022;
}

}  // namespace

bool writeFileAtomically(const QString& path, const QByteArray& bytes, QString* error) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        if (error) *error = file.errorString();
        return false;
    }
    return true;
}

std::optional<StagedFile> stageBeside(const std::filesystem::path& path, std::string* error) {
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
    // Hidden, so a folder listing or a gift area pruning never takes it for a finished file.
    std::string name = (folder / ("." + path.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        if (error) *error = reasonOf(errno);
        return std::nullopt;
    }
    // mkstemp makes the file private; a finished gift file reads like any other file the user
    // makes.
    ::fchmod(fd, 0666 & ~processUmask());
    ::close(fd);
    return StagedFile{name, path};
}

std::optional<StagedFile> stageFile(const std::filesystem::path& path, std::string_view bytes,
                                    std::string* error) {
    auto staged = stageBeside(path, error);
    if (!staged) return std::nullopt;
    const int fd = ::open(staged->temporary.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW);
    std::optional<std::string> problem;
    if (fd < 0) {
        problem = reasonOf(errno);
    } else {
        while (!bytes.empty()) {
            const ssize_t written = ::write(fd, bytes.data(), bytes.size());
            if (written < 0 && errno == EINTR) continue;
            if (written <= 0) {
                problem = written < 0 ? reasonOf(errno) : "nothing could be written";
                break;
            }
            bytes.remove_prefix(static_cast<size_t>(written));
        }
        // The bytes reach the disk before the rename, so a crash never leaves an empty file in
        // the old one's place; a full disk can first show up here or at close.
        if (!problem && ::fsync(fd) != 0) problem = reasonOf(errno);
        if (::close(fd) != 0 && !problem) problem = reasonOf(errno);
    }
    if (problem) {
        discardStaged(*staged);
        if (error) *error = *problem;
        return std::nullopt;
    }
    return staged;
}

bool commitStaged(const StagedFile& staged, std::string* error) {
    std::function<void(const std::filesystem::path&)> hook;
    {
        std::lock_guard lock(hookMutex);
        hook = beforeCommit;
    }
    if (hook) hook(staged.path);
    if (::rename(staged.temporary.c_str(), staged.path.c_str()) != 0) {
        const int failure = errno;
        discardStaged(staged);
        if (error) *error = reasonOf(failure);
        return false;
    }
    return true;
}

void discardStaged(const StagedFile& staged) {
    ::unlink(staged.temporary.c_str());
}

void setBeforeCommitHookForTesting(std::function<void(const std::filesystem::path&)> hook) {
    std::lock_guard lock(hookMutex);
    beforeCommit = std::move(hook);
}

}  // namespace posella
