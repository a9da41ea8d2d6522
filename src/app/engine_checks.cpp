// Self-checks of the scene engine and the orbit camera, run headless on a fake clock: each
// drives the real engine and camera the way a user or a window would and prints a line per
// finding.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/self_checks.h"
#include "engine/posella_engine.h"
#include "platform/environment.h"
#include "recipe/catalogues.h"
#include "recipe/gift_code.h"
#include "scene/material.h"

namespace posella {
namespace {

// Collects the findings of one check; the check fails when any finding does.
class Findings {
  public:
    // Both prefixes are four characters wide, so the descriptions line up. The flush means every
    // finding printed before a crash or hang is still on the output.
    void expect(bool ok, const std::string& what) {
        std::printf("%s %s\n", ok ? "ok  " : "FAIL", what.c_str());
        std::fflush(stdout);
        // Once set, the failure stays: a later passing finding cannot clear it.
        failed_ = failed_ || !ok;
    }
    // The check's exit status: 0 when every finding passed, 1 when any failed.
    int status() const { return failed_ ? 1 : 0; }

  private:
    bool failed_ = false;
};

// A clock the check moves by hand, so that nothing depends on how fast the machine is.
struct FakeClock {
    // Every timestamp the engine reads is this value until something changes t; none of the checks
    // in this file does.
    double t = 1000;
    // The function captures this clock by pointer and reads t at each call, so a change to t
    // reaches the engine at once. The clock must outlive every engine given the function.
    std::function<double()> function() {
        return [this] { return t; };
    }
};

EngineOptions onClock(FakeClock& clock, const PosellaRecipe& recipe = {}) {
    EngineOptions options;
    options.recipe = recipe;
    options.clock = clock.function();
    return options;
}

PosellaRecipe cardRecipe() {
    PosellaRecipe recipe;
    recipe.occasion = Occasion::birthday;
    recipe.cards.linked = false;
    return recipe;
}

// Uses real elapsed time on the steady clock, not the fake clock, because the timing findings
// measure how long the engine's own work takes.
double milliseconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since)
        .count();
}

// A positive number in the environment text wins. Absent, non-numeric (atof gives 0) or
// non-positive text gives the fallback. Example: "75" gives 75, while "abc" or "-5" gives the
// fallback.
double budget(const char* env, double fallback) {
    if (env)
        if (double value = std::atof(env); value > 0) return value;
    return fallback;
}

// The materials a viewer sees: name, colour, transparency, hooks and their arguments.
bool sameLook(const Material& a, const Material& b) {
    return a.name == b.name && a.diffuse.color() == b.diffuse.color() &&
           a.transparency == b.transparency && a.shaderHooks == b.shaderHooks &&
           a.shaderArguments == b.shaderArguments && a.lightingModel == b.lightingModel;
}

// Walks two trees side by side: the same names in the same order with the same looks.
bool sameScene(const Node& a, const Node& b, std::string* where) {
    // The pair differs at once when names, child counts, presence of geometry or hidden flags
    // disagree; where receives both names. where must not be null.
    if (a.name() != b.name() || a.children().size() != b.children().size() ||
        bool(a.geometry) != bool(b.geometry) || a.isHidden() != b.isHidden()) {
        *where = a.name() + " / " + b.name();
        return false;
    }
    if (a.geometry) {
        const auto& ma = a.geometry->materials;
        const auto& mb = b.geometry->materials;
        // Materials are paired by position, so the same materials in another order count as
        // different.
        if (ma.size() != mb.size()) {
            *where = a.name() + " material count";
            return false;
        }
        for (size_t i = 0; i < ma.size(); ++i)
            if (!sameLook(*ma[i], *mb[i])) {
                *where = a.name() + " material " + ma[i]->name;
                return false;
            }
    }
    // The walk is depth first with children paired by index. The first mismatch ends it, with
    // where describing that mismatch only.
    for (size_t i = 0; i < a.children().size(); ++i)
        if (!sameScene(*a.children()[i], *b.children()[i], where)) return false;
    return true;
}

}  // namespace

int runCardMotionCheck(const Arguments&) {
    Findings findings;
    FakeClock clock;
    PosellaEngine engine(onClock(clock, cardRecipe()));
    findings.expect(engine.autoSpin(), "the turntable runs at start");
    engine.cardFieldFocus(true, 1);
    findings.expect(!engine.autoSpin() && engine.autoSpinHeldForCard(),
                    "writing on an unlinked card stops the turntable and owes it back");
    // The camera must have a pending turn exactly when the focused card has a yaw to turn to.
    findings.expect(engine.camera().turnTo.has_value() == engine.cardYaw(1).has_value(),
                    "the view turns to the card being written on");
    engine.cardFieldFocus(false, 1);
    findings.expect(engine.autoSpin() && !engine.autoSpinHeldForCard(),
                    "leaving the card gives the turntable back");

    // Here the turntable is switched off before focusing, so the engine owes nothing back.
    engine.setAutoSpin(false);
    engine.cardFieldFocus(true, 0);
    findings.expect(!engine.autoSpinHeldForCard(), "a turntable already off is not owed back");
    engine.cardFieldFocus(false, 0);
    findings.expect(!engine.autoSpin(), "and leaving the card starts nothing");

    engine.setAutoSpin(true);
    engine.cardFieldFocus(true, 1);
    // Reduce Motion comes on while card 1 has focus. Leaving the card must then keep the turntable
    // owed, not start it, until Reduce Motion is lifted.
    engine.setReduceMotion(true, "check");
    engine.cardFieldFocus(false, 1);
    findings.expect(!engine.autoSpin() && engine.autoSpinSuppressedByEngine(),
                    "leaving the card under Reduce Motion starts nothing, but is owed");
    engine.setReduceMotion(false, "check");
    findings.expect(engine.autoSpin(), "the turntable comes back when Reduce Motion lifts");

    engine.cardFieldFocus(true, 0);
    // Card 0 still has focus here, so this release alone, with no focus loss, must restore the
    // turntable.
    engine.releaseCardHold();
    findings.expect(engine.autoSpin(), "putting the studio away mid-sentence gives it back");

    // Closes the focus left open on card 0 before the last round, in which the user turns the
    // turntable on while writing on card 1.
    engine.cardFieldFocus(false, 0);
    engine.cardFieldFocus(true, 1);
    engine.setAutoSpin(true);
    engine.cardFieldFocus(false, 1);
    findings.expect(engine.autoSpin() && !engine.autoSpinHeldForCard(),
                    "a user who turns the turntable on while writing keeps it on");

    // The serial is 0 when nothing has been summoned yet; the click must raise it by exactly one
    // and name card 1.
    const int before = engine.cardSummons() ? engine.cardSummons()->serial : 0;
    // The turntable is turned on first, so the finding after the click shows that the click did
    // not hold it.
    engine.setAutoSpin(true);
    engine.clickedCard(1);
    findings.expect(engine.cardSummons() && engine.cardSummons()->serial == before + 1 &&
                        engine.cardSummons()->index == 1,
                    "a click on a card summons its field");
    findings.expect(engine.autoSpin(), "a click does not hold the turntable");
    return findings.status();
}

int runCameraHoldCheck(const Arguments&) {
    Findings findings;
    FakeClock clock;
    PosellaEngine engine(onClock(clock));
    OrbitCamera& camera = engine.camera();
    camera.resize(1240, 840);
    findings.expect(camera.isAtHome(), "the first arrangement is framed");

    PosellaRecipe taller = engine.recipe();
    taller.flowerCount = 26;
    taller.seed = 11;
    engine.setRecipe(taller);
    findings.expect(camera.isAtHome(), "a rebuild with nobody zoomed frames the new arrangement");

    // Zoom and aim are recorded after one scroll so that the rebuild which follows can be compared
    // with them exactly.
    camera.scroll(-10, false);
    const float zoomed = camera.distance;
    const glm::vec3 aim = camera.target;
    PosellaRecipe other = engine.recipe();
    other.vaseStyle = VaseStyle::ceramicBulb;
    other.seed = 3;
    engine.setRecipe(other);
    findings.expect(camera.distance == zoomed && camera.target == aim,
                    "after a zoom, a rebuild keeps zoom and aim");
    findings.expect(!camera.isAtHome(), "and the view is no longer at home");

    camera.resize(900, 840);
    findings.expect(camera.distance == zoomed, "a resize keeps the user's zoom");

    // A press followed by a release with click count 2; home is yaw 0.55 and pitch 0.17, the same
    // defaults the help text gives for --yaw and --pitch.
    camera.mouseDown(400, 400, false);
    camera.mouseUp(400, 400, 2);
    findings.expect(camera.isAtHome() && camera.yaw == 0.55f && camera.pitch == 0.17f,
                    "a double click returns home");

    // The findings compare pitch with exact float equality, so after 400 ten-pixel drags in each
    // direction it must rest exactly on the clamp constant.
    for (int i = 0; i < 400; ++i) camera.mouseDragged(0, 10, false);
    findings.expect(camera.pitch == 1.25f, "tilting stops at 1.25");
    for (int i = 0; i < 400; ++i) camera.mouseDragged(0, -10, false);
    findings.expect(camera.pitch == -0.3f, "and at -0.3");
    camera.mouseUp(0, 0, 1);
    for (int i = 0; i < 100; ++i) camera.key(OrbitKey::zoomIn);
    findings.expect(camera.distance == 0.45f, "zooming in stops at 0.45");
    for (int i = 0; i < 100; ++i) camera.scroll(50, false);
    findings.expect(camera.distance == 3.2f, "zooming out stops at 3.2");

    // From yaw 0.1, the target 6.2 is 6.1 ahead but only 2π − 6.1 ≈ 0.1832 behind. The shorter
    // turn therefore goes backwards: turnTo must lie about 0.1832 below yaw, within 0.01.
    camera.yaw = 0.1f;
    camera.turnToYaw(6.2f);
    findings.expect(camera.turnTo && std::fabs(*camera.turnTo - camera.yaw + 0.1832f) < 0.01f,
                    "a turn from 0.1 to 6.2 goes backwards by about 0.18");
    return findings.status();
}

int runOccasionTimeCheck(const Arguments&) {
    Findings findings;
    FakeClock clock;
    PosellaEngine engine(onClock(clock, cardRecipe()));
    // An unchanged root pointer and build serial after every occasion shows that no switch rebuilt
    // the arrangement.
    const Node* root = engine.posellaRoot();
    const int serial = engine.buildSerial();
    // Only the slowest switch is compared with this limit; the default is 50 ms.
    const double limit = budget(environment::occasionBudgetMs(), 50);
    double worst = 0;
    for (Occasion occasion : allOccasions) {
        PosellaRecipe next = engine.recipe();
        next.occasion = occasion;
        const auto start = std::chrono::steady_clock::now();
        engine.setRecipe(next);
        const double ms = milliseconds(start);
        worst = std::max(worst, ms);
        std::printf("     occasion %d %.2f ms\n", rawValue(occasion), ms);
    }
    findings.expect(engine.posellaRoot() == root && engine.buildSerial() == serial,
                    "switching occasions never rebuilt the arrangement");
    const Node* placard = root->childNamed("placard", false);
    findings.expect(placard && !placard->isHidden(), "the cards stand after the last switch");
    // The buffer holds the fixed text and two formatted numbers; snprintf truncates rather than
    // writing past it.
    char line[128];
    std::snprintf(line, sizeof line, "slowest switch %.2f ms against %.0f ms", worst, limit);
    findings.expect(worst <= limit, line);
    return findings.status();
}

int runTintHoldCheck(const Arguments&) {
    Findings findings;
    FakeClock clock;
    PosellaEngine engine(onClock(clock));
    const Node* root = engine.posellaRoot();
    const int serial = engine.buildSerial();
    // Each switch is timed for the log only; unlike the occasion check, no budget applies.
    for (GlassTint tint : allGlassTints) {
        PosellaRecipe next = engine.recipe();
        next.tint = tint;
        const auto start = std::chrono::steady_clock::now();
        engine.setRecipe(next);
        std::printf("     tint %d %.2f ms\n", rawValue(tint), milliseconds(start));
    }
    findings.expect(engine.posellaRoot() == root && engine.buildSerial() == serial,
                    "tint switches kept the arrangement's nodes");
    // This engine is built from scratch with the final recipe on the same clock, and serves as the
    // reference tree for the switched scene.
    PosellaEngine fresh(onClock(clock, engine.recipe()));
    // where stays empty when the trees match, so the "differs at" suffix appears only on a
    // mismatch.
    std::string where;
    findings.expect(sameScene(*engine.posellaRoot(), *fresh.posellaRoot(), &where),
                    "the switched scene is the one a rebuild gives" +
                        (where.empty() ? std::string() : " (differs at " + where + ")"));
    return findings.status();
}

}  // namespace posella
