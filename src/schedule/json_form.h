#pragma once

#include <QJsonValue>

#include <string>

namespace posella::detail {

// JSON text as the schedule's files and payloads carry it: keys sorted (QJsonObject keeps them in
// order, which for the schedule's ASCII keys is byte order) and every solidus escaped as "\/", the
// form the first versions of these files were written in.
std::string writeJson(const QJsonValue& value, bool indented);

}  // namespace posella::detail
