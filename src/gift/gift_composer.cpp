#include "gift/gift_composer.h"

#include <fcntl.h>
#include <unistd.h>

#include <QDateTime>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "gift/gift_message.h"
#include "platform/paths.h"
#include "recipe/gift_code.h"

namespace posella {
namespace {

namespace fs = std::filesystem;

// Gifts kept in the default area beside the one just composed.
constexpr size_t keptOtherGifts = 11;

// Every PNG starts with these eight bytes; anything else at the image path is not a portrait.
constexpr std::string_view pngSignature = "\x89PNG\r\n\x1a\n";

std::string fileName(std::string_view code, std::string_view suffix) {
    return "posella-" + std::string(code) + std::string(suffix);
}

// A plain whole-file write: the gift files are drafts that every compose writes afresh, so a
// file cut short by a crash costs nothing. Absent on success, else the operating system's
// reason.
std::optional<std::string> writeWholeFile(const fs::path& path, std::string_view bytes) {
    // strerror is not safe off the main thread, where composes run.
    const auto reason = [] { return std::generic_category().message(errno); };
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return reason();
    std::optional<std::string> problem;
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            problem = written < 0 ? reason() : "nothing could be written";
            break;
        }
        bytes.remove_prefix(static_cast<size_t>(written));
    }
    // A full disk can first show up when the file is closed.
    if (::close(fd) != 0 && !problem) problem = reason();
    return problem;
}

std::optional<QByteArray> readPortrait(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return std::nullopt;
    const std::string bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    if (file.bad() || !bytes.starts_with(pngSignature)) return std::nullopt;
    return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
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

std::vector<std::string> portraitArguments(const fs::path& imagePath, std::string_view code) {
    return {"posella", "--render", imagePath.string(), "--code", std::string(code),
            "--width", "1200",     "--height",         "1200",   "--supersample",
            "2",       "--hide",   "fallenPetals"};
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

GiftComposer::GiftComposer(OfflineEntry render) : render_(std::move(render)) {}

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

    if (!render_ || render_(portraitArguments(draft.image, code)) != 0)
        return Failure::renderFailed();
    const std::optional<QByteArray> portrait = readPortrait(draft.image);
    if (!portrait) return Failure::renderFailed();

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
        if (auto problem = writeWholeFile(*path, bytes))
            return Failure::writeFailed(path->string() + ": " + *problem);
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
