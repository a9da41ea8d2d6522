#include "app/application.h"

#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QOpenGLContext>

#include <cstdio>
#include <cstdlib>
#include <variant>

#include "cards/card_store.h"
#include "engine/posella_engine.h"
#include "platform/environment.h"
#include "platform/reduce_motion.h"
#include "platform/settings.h"
#include "recipe/launch_recipe.h"
#include "ui/orbit_view.h"

namespace posella {

int runApplication(int argc, char** argv) {
    // Read before anything is built: a pin that is not a boolean ends the launch.
    const auto pin = parseReduceMotionPin(environment::reduceMotion());
    if (const auto* refusal = std::get_if<ReduceMotionRefusal>(&pin)) {
        std::fprintf(stderr, "%s\n", refusal->message.c_str());
        return 1;
    }
    preferSingleRasterThread();
    QApplication::setOrganizationName("Posella");
    QApplication::setApplicationName("Posella");
    QApplication::setDesktopFileName("app.posella.Posella");
    QApplication application(argc, argv);
    // Until the tray and the menus land there is no way back to a closed window, so closing it
    // quits.
    QApplication::setQuitOnLastWindowClosed(true);

    DesktopReduceMotion reduceMotion;
    EngineOptions options;
    options.recipe = launchRecipe(settings(), gatedCardPersistence());
    options.settings = &settings();
    options.reduceMotionSource = &reduceMotion;
    options.reduceMotionPin = std::get<std::optional<bool>>(pin);
    options.handleSignals = true;
    PosellaEngine engine(options);

    // Until the application shell lands, one plain window holds the live view.
    QMainWindow studio;
    studio.setWindowTitle("Posella");
    // Some display platforms (Qt's offscreen one, a few remote sessions) give windows no OpenGL
    // at all; say so in the window instead of crashing on the first paint.
    QOpenGLContext probe;
    QSurfaceFormat format;
    format.setVersion(3, 3);
    format.setProfile(QSurfaceFormat::CoreProfile);
    probe.setFormat(format);
    if (probe.create() && probe.format().majorVersion() >= 3) {
        studio.setCentralWidget(new OrbitView(engine));
    } else {
        auto* note = new QLabel(QString::fromStdString(
            "This display gives windows no OpenGL 3.3, which the live view needs. "
            "“posella --render FILE.png” still draws the arrangement:\n\n" +
            engine.statLine()));
        note->setAlignment(Qt::AlignCenter);
        note->setWordWrap(true);
        studio.setCentralWidget(note);
    }
    studio.resize(1240, 840);
    engine.showStudio = [&studio] {
        studio.show();
        studio.raise();
        studio.activateWindow();
    };
    studio.show();
    return application.exec();
}

}  // namespace posella
