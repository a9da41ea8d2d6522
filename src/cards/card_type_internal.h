#pragma once

// The type-setter's working parts, shared by the card library's own files and its tests; not
// for other folders.

#include <QHash>
#include <QString>
#include <QStringView>

#include <vector>

namespace posella::CardType::detail {

// Whether fontconfig has the family, by exactly that name, with an italic face Qt instantiates.
bool hasItalicFace(const QString& family);

// Measures card text and remembers each string's width per point of size, so one message
// walked down the ladder is shaped once per candidate rather than once per size.
class Measurer {
  public:
    double width(QStringView text, double p);

  private:
    static double unitWidth(QStringView text);
    QHash<QString, double> unitWidths_;
};

// Lines as the type-setter produced them, with which ones end in a hyphen it inserted (a typed
// hyphen at the end of a line is the writer's and is never moved).
struct TypesetLines {
    std::vector<QString> lines;
    std::vector<bool> hyphenated;
    bool cut = false;
};

TypesetLines typeset(QStringView text, double p, Measurer& measurer);

// So a broken word never leaves one letter alone on a line: the letter before the hyphen moves
// down to join it.
void repairOrphans(TypesetLines& set);

double lineHeight(double p);

}  // namespace posella::CardType::detail
