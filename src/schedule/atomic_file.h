#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace posella {

// Replaces a file's whole content so that a crash at any moment leaves either the old file or the
// new one, never a mixture: the bytes are written beside it, flushed to disk and renamed over it.
// False when any step fails; the old file is then untouched.
bool replaceFileAtomically(const std::filesystem::path& path, std::string_view bytes);

// The whole content of a file; absent when it does not exist or cannot be read.
std::optional<std::string> readWholeFile(const std::filesystem::path& path);

// Called after the new bytes are on disk and before they are renamed into place. Crash tests
// install one that kills the process there; nothing else should.
void setBeforeReplaceHookForTesting(std::function<void(const std::filesystem::path&)> hook);

}  // namespace posella
