#include "platform/autostart.h"

#include <QDir>
#include <QFile>

#include <system_error>

#include "platform/atomic_file.h"
#include "platform/paths.h"

namespace posella {
namespace {

// An Exec argument quoted as freedesktop desktop entries quote it: reserved characters put the
// whole argument in double quotes, inside which ", `, $ and \ are escaped; a percent sign is
// doubled, since a lone one would be read as a field code. The file's own string escapes come on
// top, so every backslash of the quoted form is written twice.
std::string quotedArgument(const std::string& argument) {
    std::string percent;
    for (char c : argument) {
        percent += c;
        if (c == '%') percent += '%';
    }
    if (percent.find_first_of(" \t\n\"'\\><~|&;$*?#()`") == std::string::npos) return percent;
    std::string quoted = "\"";
    for (char c : percent) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += "\\\\";
        quoted += c == '\\' ? std::string("\\\\") : std::string(1, c);
    }
    return quoted + "\"";
}

}  // namespace

Autostart::Autostart() : folder_(std::filesystem::path(configHome()) / "autostart") {}

Autostart::Autostart(std::filesystem::path folder) : folder_(std::move(folder)) {}

std::filesystem::path Autostart::entryPath() const {
    return folder_ / "app.posella.Posella.desktop";
}

bool Autostart::enabled() const {
    QFile file(QString::fromStdString(entryPath().string()));
    if (!file.open(QIODevice::ReadOnly)) return false;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().trimmed();
        if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false") return false;
    }
    return true;
}

bool Autostart::setEnabled(bool enabled, const std::string& executable) {
    const QString path = QString::fromStdString(entryPath().string());
    if (!enabled) {
        std::error_code error;
        std::filesystem::remove(entryPath(), error);
        return !error;
    }
    // A line break cannot stand in a desktop entry's value.
    if (executable.find('\n') != std::string::npos) return false;
    if (!QDir().mkpath(QString::fromStdString(folder_.string()))) return false;
    return writeFileAtomically(path, QByteArray::fromStdString(entryText(executable)));
}

std::string Autostart::entryText(const std::string& executable) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Posella\n"
           "Comment=A posella that does not wilt\n"
           "Exec=" +
           quotedArgument(executable) +
           "\n"
           "Icon=app.posella.Posella\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

}  // namespace posella
