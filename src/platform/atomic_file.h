#pragma once

#include <QByteArray>
#include <QString>

namespace posella {

// Writes the whole file through a temporary file in the same folder that is renamed into place,
// so a crash or a full disk never leaves a half-written file where the old one stood. On failure
// `error` (when given) says why, in the operating system's words.
bool writeFileAtomically(const QString& path, const QByteArray& bytes, QString* error = nullptr);

}  // namespace posella
