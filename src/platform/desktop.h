#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace posella {

// The desktop's mail client, share route and file manager, as the gift hand-off drives them.
// Thread safety: main thread (they start processes and talk D-Bus).

// Whether Thunderbird is the default handler of mailto: links (xdg-mime's answer names it).
bool thunderbirdIsDefaultMailClient();

// Opens a Thunderbird compose window with the recipient, the subject and the HTML body file.
// Absent when Thunderbird started; otherwise the error number of the failed start.
std::optional<int> thunderbirdCompose(const std::string& recipient, const std::string& subject,
                                      const std::filesystem::path& htmlBody);

// Hands the subject and recipient to whatever mail client the desktop has (xdg-email); false
// when it cannot start (no xdg-email or no mailto handler).
bool shareByEmail(const std::string& recipient, const std::string& subject);

// Shows the file selected in the desktop's file manager (org.freedesktop.FileManager1
// ShowItems), falling back to opening its folder.
void revealInFileManager(const std::filesystem::path& file);

}  // namespace posella
