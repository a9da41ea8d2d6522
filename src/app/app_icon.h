#pragma once

#include <QIcon>
#include <QImage>

namespace posella {

// Posella's icon: a six-petalled bloom, drawn by code so that every size is sharp and the
// installed icons, the window icon and the tray item's fallback are one picture.
QImage posellaIconImage(int sizePixels);

// "app.posella.Posella" from the icon theme (the installed icons), else the drawn one.
QIcon posellaIcon();

}  // namespace posella
