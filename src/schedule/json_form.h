#pragma once

#include <QJsonValue>

#include <string>

namespace posella::detail {

// JSON text as the schedule's payloads and files carry it: keys sorted (QJsonObject keeps them in
// order, which for the schedule's ASCII keys is byte order) and every solidus escaped as "\/", as
// the payload requires; the store's files share the writer so that one form is read everywhere.
std::string writeJson(const QJsonValue& value, bool indented);

}  // namespace posella::detail
