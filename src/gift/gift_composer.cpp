#include "gift/gift_composer.h"

#include <QDateTime>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "gift/gift_message.h"
#include "platform/atomic_file.h"
#include "platform/paths.h"
#include "recipe/gift_code.h"

namespace posella {
namespace {

namespace fs = std::filesystem;

// Gifts kept in the default area beside the one just composed.
constexpr size_t keptOtherGifts = 11;

// Every PNG starts with these eight bytes.
constexpr std::string_view pngSignature = "\x89PNG\r\n\x1a\n";

std::string fileName(std::string_view code, std::string_view suffix) {
    return "posella-" + std::string(code) + std::string(suffix);
}

std::string replacedAll(std::string text, std::string_view what, std::string_view with) {
    for (size_t at = text.find(what); at != std::string::npos;
         at = text.find(what, at + with.size())) {
        text.replace(at, what.size(), with);
    }
    return text;
}

}  // namespace

std::string Failure::description() const {
    switch (kind) {
        case Case::writeFailed:
            return "The gift could not be written: " + reason;
        case Case::renderFailed:
            return "The posella could not be rendered.";
    }
    return {};
}

std::string FolderError::description() const {
    return folder.string() + ": " + error.message();
}

std::string errorDescription(const ComposeResult& result) {
    if (const auto* failure = std::get_if<Failure>(&result)) return failure->description();
    if (const auto* folder = std::get_if<FolderError>(&result)) return folder->description();
    return {};
}

fs::path giftsArea() {
    return fs::path(dataHome()) / "Posella" / "Gifts";
}

std::optional<std::string> placeholderWarning(std::string_view downloadPage) {
    // "id0000000000" is the App Store id of an app not yet published; example.com, .net and .org
    // are reserved for documentation.
    const bool placeholder = downloadPage.find("id0000000000") != std::string_view::npos ||
                             downloadPage.find("example.com") != std::string_view::npos ||
                             downloadPage.find("example.net") != std::string_view::npos ||
                             downloadPage.find("example.org") != std::string_view::npos;
    if (!placeholder) return std::nullopt;
    return "Posella: the gift mail's download button is still the placeholder (" +
           std::string(downloadPage) + "). See GiftConfig.";
}

GiftComposer::GiftComposer(PortraitRenderer render) : render_(std::move(render)) {}

ComposeResult GiftComposer::compose(const PosellaRecipe& recipe, const std::string& note,
                                    const std::string& senderName, const std::string& recipient,
                                    const std::optional<fs::path>& directory) const {
    const std::string code = encodeGiftCode(recipe);

    fs::path folder;
    if (directory) {
        std::error_code ignored;  // without a working directory the path stays as given
        folder = fs::absolute(*directory, ignored).lexically_normal();
        if (folder.empty()) folder = *directory;
    } else {
        folder = giftsArea() / code;
        std::error_code error;
        fs::create_directories(folder, error);
        if (error) return FolderError{folder, error};
    }
    if (folder.has_parent_path() && !folder.has_filename()) folder = folder.parent_path();

    if (auto warning = placeholderWarning(GiftConfig::downloadPage)) {
        std::fprintf(stderr, "%s\n", warning->c_str());
        std::fflush(stderr);
    }

    Draft draft;
    draft.code = code;
    draft.directory = folder;
    draft.eml = folder / fileName(code, ".eml");
    draft.html = folder / fileName(code, ".html");
    draft.mailHTML = folder / fileName(code, "-mail.html");
    draft.mailStandaloneHTML = folder / fileName(code, "-mail-inline.html");
    draft.image = folder / fileName(code, ".png");
    draft.recipient = recipient;

    // Every file is written beside its place and renamed into it: a rename replaces a link
    // planted in a shared folder instead of writing through it, and a compose that dies half-way
    // leaves the previous gift's files whole.
    std::vector<StagedFile> staged;
    const auto discardAll = [&] {
        for (const auto& file : staged) discardStaged(file);
    };
    std::string problem;
    std::optional<QByteArray> portrait = render_ ? render_(recipe) : std::nullopt;
    // Anything but a PNG is no portrait, whatever the renderer says.
    if (!portrait || !portrait->startsWith(QByteArray(pngSignature.data(), pngSignature.size())))
        return Failure::renderFailed();
    auto image = stageFile(draft.image, portrait->toStdString(), &problem);
    if (!image) return Failure::writeFailed(draft.image.string() + ": " + problem);
    staged.push_back(std::move(*image));

    const GiftMessage message{code,      note,      senderName,
                              recipient, *portrait, draft.image.filename().string()};
    draft.subject = message.subject();

    const QByteArray mime = message.mime(QDateTime::currentDateTime());
    // A page opened from disk has no message parts to resolve cid: against, so it carries the
    // picture itself. Only the picture's own source changes: the sender's note may quote the
    // reference text and must reach the page as typed.
    const std::string page = replacedAll(message.html(), "src=\"cid:" + message.contentID() + "\"",
                                         "src=\"" + pngDataURL(*portrait) + "\"");
    const std::pair<const fs::path*, std::string> files[] = {
        {&draft.eml, mime.toStdString()},
        {&draft.html, page},
        {&draft.mailHTML, message.mailHTML(markerBlock())},
        {&draft.mailStandaloneHTML, message.mailHTML(inlineBlock(*portrait))},
    };
    for (const auto& [path, bytes] : files) {
        auto file = stageFile(*path, bytes, &problem);
        if (!file) {
            discardAll();
            return Failure::writeFailed(path->string() + ": " + problem);
        }
        staged.push_back(std::move(*file));
    }
    // Only complete files are renamed into place, the picture first, so each file is either the
    // previous gift's or this one's, whole.
    for (size_t i = 0; i < staged.size(); ++i) {
        if (!commitStaged(staged[i], &problem)) {
            for (size_t k = i + 1; k < staged.size(); ++k) discardStaged(staged[k]);
            return Failure::writeFailed(staged[i].path.string() + ": " + problem);
        }
    }

    if (!directory) {
        // Rewriting the files of a gift composed before leaves its folder's date alone; the date
        // is what pruning keeps the newest gifts by, so it must say when the gift was composed.
        std::error_code ignored;
        fs::last_write_time(folder, fs::file_time_type::clock::now(), ignored);
        pruneOldGifts(folder);
    }
    return draft;
}

void pruneOldGifts(const fs::path& keep) {
    struct Entry {
        fs::path path;
        std::optional<fs::file_time_type> modified;
    };
    std::vector<Entry> entries;
    std::error_code error;
    for (fs::directory_iterator it(giftsArea(), error), end; !error && it != end;
         it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.starts_with(".") || name == keep.filename().string()) continue;
        std::error_code dateError;
        const fs::file_time_type modified = it->last_write_time(dateError);
        entries.push_back({it->path(), dateError ? std::nullopt : std::optional(modified)});
    }
    // Ties keep name order, so the same area is always pruned the same way.
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return a.path < b.path; });
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        return a.modified.value_or(fs::file_time_type::min()) >
               b.modified.value_or(fs::file_time_type::min());
    });
    for (size_t i = keptOtherGifts; i < entries.size(); ++i) {
        std::error_code ignored;
        fs::remove_all(entries[i].path, ignored);
    }
}

}  // namespace posella
