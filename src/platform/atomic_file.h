#pragma once

#include <QByteArray>
#include <QString>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace posella {

// Writes the whole file through a temporary file in the same folder that is renamed into place,
// so a crash or a full disk never leaves a half-written file where the old one stood. On failure
// `error` (when given) says why, in the operating system's words.
bool writeFileAtomically(const QString& path, const QByteArray& bytes, QString* error = nullptr);

// A file written beside its final path and not yet in place. Thread safety: a value; any thread.
struct StagedFile {
    std::filesystem::path temporary;  // in the final path's folder, created exclusively
    std::filesystem::path path;       // where it goes
};

// A new, empty temporary file beside path, created exclusively (never through a link another
// user planted) and readable like a file the user made; absent with the reason on failure.
std::optional<StagedFile> stageBeside(const std::filesystem::path& path, std::string* error);

// Writes bytes into a new temporary file beside path and flushes them to disk. Absent on
// failure, the reason in error; nothing is left behind then.
std::optional<StagedFile> stageFile(const std::filesystem::path& path, std::string_view bytes,
                                    std::string* error);

// Renames a staged file into place. A rename replaces whatever stands at the path (a symbolic
// link among them) instead of writing through it, and the old file stays whole until then.
// False with the reason in error on failure; the temporary file is removed then.
bool commitStaged(const StagedFile& staged, std::string* error);

// Removes a staged file that will not be committed; failures are ignored.
void discardStaged(const StagedFile& staged);

// Called before each staged file is renamed into place. Crash tests install one that kills the
// process there; nothing else should.
void setBeforeCommitHookForTesting(std::function<void(const std::filesystem::path&)> hook);

}  // namespace posella
