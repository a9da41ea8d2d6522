#pragma once

#include <QByteArray>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

#include "recipe/recipe.h"

namespace posella {

// The written gift files of one code. Paths are absolute.
struct Draft {
    std::string code;  // the written form "XXXXX-XXXXX"
    std::filesystem::path directory;
    std::filesystem::path eml;                 // posella-{code}.eml
    std::filesystem::path html;                // posella-{code}.html, opens in a browser
    std::filesystem::path mailHTML;            // posella-{code}-mail.html, with the marker
    std::filesystem::path mailStandaloneHTML;  // posella-{code}-mail-inline.html, picture inline
    std::filesystem::path image;               // posella-{code}.png
    std::string subject;
    std::string recipient;  // as the caller gave it

    friend bool operator==(const Draft&, const Draft&) = default;
};

// Why a gift was not written, in words for the user.
struct Failure {
    enum class Case { writeFailed, renderFailed };

    Case kind = Case::renderFailed;
    std::string reason;  // writeFailed only: the file and the operating system's reason

    static Failure writeFailed(std::string reason) {
        return {Case::writeFailed, std::move(reason)};
    }
    static Failure renderFailed() { return {Case::renderFailed, {}}; }

    std::string description() const;

    friend bool operator==(const Failure&, const Failure&) = default;
};

// The operating system's own error, passed on unchanged: the default gift folder could not be
// made.
struct FolderError {
    std::filesystem::path folder;
    std::error_code error;

    std::string description() const;

    friend bool operator==(const FolderError&, const FolderError&) = default;
};

using ComposeResult = std::variant<Draft, Failure, FolderError>;

// The description of a result that is not a draft; empty for a draft.
std::string errorDescription(const ComposeResult& result);

// Renders the gift portrait of a recipe (1200 × 1200, supersampled twice, the fallen petals
// hidden) and hands back its PNG bytes; absent when it cannot be drawn. The application passes
// the scene engine's in-process renderer; it must be callable on a worker thread.
using PortraitRenderer = std::function<std::optional<QByteArray>(const PosellaRecipe& recipe)>;

// The folder that holds the gifts composed without a folder of their own:
// {XDG data home}/Posella/Gifts.
std::filesystem::path giftsArea();

// The warning for standard error when the download page is still a placeholder (the App Store
// id of an unpublished app, or the domain reserved for documentation examples); absent when the
// page is real.
std::optional<std::string> placeholderWarning(std::string_view downloadPage);

// Writes one gift to disk: renders the portrait through the portrait renderer, builds the message
// and writes the picture, the MIME message, the browser page and the two mail-application bodies.
// Each file is written beside its place (a hidden temporary file; the portrait is rendered into
// one) and renamed into place once all are complete: a link planted at a file's path is
// replaced, never written through, and a compose that dies leaves the previous files whole.
// Thread safety: compose holds no state apart from the files, so composes may run on any thread
// as far as the offline entry allows; two composes of one code into one folder write the same
// files and the later write wins.
class GiftComposer {
  public:
    explicit GiftComposer(PortraitRenderer render);

    // The call is slow (it renders a 1200 × 1200 picture): interactive callers run it off the
    // main thread. Without a directory the gift goes to giftsArea()/{code}, which is created, and
    // older gifts there are pruned to the 11 newest beside this one.
    ComposeResult compose(const PosellaRecipe& recipe, const std::string& note,
                          const std::string& senderName, const std::string& recipient,
                          const std::optional<std::filesystem::path>& directory) const;

  private:
    PortraitRenderer render_;
};

// Removes every entry of the gifts area after the 11 newest by modification date, leaving the
// entry named keep alone. An entry without a readable date counts as the oldest. Failures are
// skipped silently: pruning never stops a gift.
void pruneOldGifts(const std::filesystem::path& keep);

}  // namespace posella
