// Writes Posella's icon as the hicolor theme keeps it: ROOT/{N}x{N}/apps/app.posella.Posella.png
// for every size given. Used by the build for the installed icons.
#include <QDir>
#include <QGuiApplication>

#include <cstdio>
#include <cstdlib>

#include "app/app_icon.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: posella_icons ROOT SIZE…\n");
        return 2;
    }
    QGuiApplication application(argc, argv);
    const QString root = QString::fromLocal8Bit(argv[1]);
    for (int i = 2; i < argc; ++i) {
        const int size = std::atoi(argv[i]);
        if (size < 8 || size > 1024) {
            std::fprintf(stderr, "posella_icons: %s is not an icon size\n", argv[i]);
            return 2;
        }
        const QString folder = root + QString("/%1x%1/apps").arg(size);
        const QString path = folder + "/app.posella.Posella.png";
        if (!QDir().mkpath(folder) || !posella::posellaIconImage(size).save(path, "PNG")) {
            std::fprintf(stderr, "posella_icons: cannot write %s\n",
                         path.toLocal8Bit().constData());
            return 1;
        }
    }
    return 0;
}
