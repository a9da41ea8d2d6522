// The scene engine without a window: change classification, breeze, the turntable's owners,
// the texts it publishes and the signals it answers.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>

#include <csignal>
#include <cstdlib>

#include "cards/gui_session.h"
#include "engine/posella_engine.h"
#include "platform/reduce_motion.h"
#include "recipe/catalogues.h"
#include "recipe/gift_code.h"
#include "scene/material.h"

namespace posella {
namespace {

// The GUI application is ensured once per suite. t is a fake clock read by each engine built here,
// so a test moves the engine's time by assigning to t.
struct EngineTest : ::testing::Test {
    static void SetUpTestSuite() { ensureGuiApplication(); }

    double t = 500;
    EngineOptions options(const PosellaRecipe& recipe = {}) {
        EngineOptions o;
        o.recipe = recipe;
        // Captures this, so the engine's clock stays tied to the fixture's t; the fixture outlives
        // every engine a test body makes.
        o.clock = [this] { return t; };
        return o;
    }
    // Birthday gives the cards an occasion; the linked flag is set as asked.
    static PosellaRecipe withCards(bool linked) {
        PosellaRecipe r;
        r.occasion = Occasion::birthday;
        r.cards.linked = linked;
        return r;
    }
};

// Collects a pointer to each node the walk reaches; tests compare these lists to show that no node
// was made or destroyed.
std::vector<const Node*> nodesOf(const Node& root) {
    std::vector<const Node*> nodes;
    root.walk([&](const Node& n) {
        nodes.push_back(&n);
        return true;
    });
    return nodes;
}

// Looks compared as a viewer sees them.
void expectSameScene(const Node& a, const Node& b) {
    // Recurses over both trees in step. A failed ASSERT returns only from the current call, so the
    // siblings of a mismatched node are still compared.
    ASSERT_EQ(a.name(), b.name());
    ASSERT_EQ(a.children().size(), b.children().size()) << a.name();
    EXPECT_EQ(a.isHidden(), b.isHidden()) << a.name();
    ASSERT_EQ(bool(a.geometry), bool(b.geometry)) << a.name();
    if (a.geometry) {
        ASSERT_EQ(a.geometry->materials.size(), b.geometry->materials.size()) << a.name();
        for (size_t i = 0; i < a.geometry->materials.size(); ++i) {
            // Materials are compared by content, not identity, so a scene changed in place can
            // match a freshly built one.
            const Material& ma = *a.geometry->materials[i];
            const Material& mb = *b.geometry->materials[i];
            EXPECT_EQ(ma.name, mb.name) << a.name();
            EXPECT_EQ(ma.diffuse.color(), mb.diffuse.color()) << a.name() << " " << ma.name;
            EXPECT_EQ(ma.shaderArguments, mb.shaderArguments) << a.name() << " " << ma.name;
            EXPECT_EQ(ma.shaderHooks, mb.shaderHooks) << a.name();
            EXPECT_EQ(ma.transparency, mb.transparency) << a.name();
        }
        // Geometry is compared by positions only.
        EXPECT_EQ(a.geometry->positions(), b.geometry->positions()) << a.name();
    }
    for (size_t i = 0; i < a.children().size(); ++i)
        expectSameScene(*a.children()[i], *b.children()[i]);
}

TEST_F(EngineTest, CardSwitchesReprintOrHideWithoutARebuild) {
    PosellaEngine engine(options(withCards(true)));
    Node* root = engine.posellaRoot();
    // Snapshots the node pointers and the build serial; a card change must leave both as they are.
    const auto nodes = nodesOf(*root);
    const int serial = engine.buildSerial();
    Node* face = root->childNamed("placard0Face");
    ASSERT_NE(face, nullptr);
    ASSERT_TRUE(face->geometry);
    // Copies the printed face image, to compare against after each reprint.
    const QImage birthday = *face->geometry->materials.front()->diffuse.image();

    PosellaRecipe next = engine.recipe();
    next.occasion = Occasion::sympathy;
    engine.setRecipe(next);
    EXPECT_EQ(engine.posellaRoot(), root);
    EXPECT_EQ(engine.buildSerial(), serial);
    EXPECT_EQ(nodesOf(*root), nodes) << "nothing was built or destroyed";
    EXPECT_NE(*face->geometry->materials.front()->diffuse.image(), birthday)
        << "the card was really reprinted";

    next.occasion = Occasion::none;
    engine.setRecipe(next);
    // No occasion hides the placard group rather than removing it.
    EXPECT_TRUE(root->childNamed("placard", false)->isHidden());
    EXPECT_EQ(engine.buildSerial(), serial);

    next.occasion = Occasion::birthday;
    engine.setRecipe(next);
    EXPECT_FALSE(root->childNamed("placard", false)->isHidden());
    // Returning to birthday prints the same image again.
    EXPECT_EQ(*face->geometry->materials.front()->diffuse.image(), birthday);
    EXPECT_EQ(engine.buildSerial(), serial);
}

TEST_F(EngineTest, ATintSwitchLeavesTheSceneARebuildLeaves) {
    // One glass and one opaque vase. In both, a tint switch made in place must leave the scene
    // that a fresh engine with that tint would build.
    for (VaseStyle vase : {VaseStyle::glassTaper, VaseStyle::ceramicBulb}) {
        PosellaRecipe recipe;
        recipe.vaseStyle = vase;
        PosellaEngine engine(options(recipe));
        const Node* root = engine.posellaRoot();
        recipe.tint = GlassTint::cobalt;
        engine.setRecipe(recipe);
        EXPECT_EQ(engine.posellaRoot(), root);
        PosellaEngine fresh(options(recipe));
        expectSameScene(*engine.posellaRoot(), *fresh.posellaRoot());
    }
}

TEST_F(EngineTest, ThePresentationSwitchRebuildsForTheDesktopAndBack) {
    // Runs on one fixed gift code, so the test always sees the same arrangement.
    const PosellaRecipe recipe = *decodeGiftCode("0JR30-GPT8Y");
    PosellaEngine engine(options(recipe));
    const int serial = engine.buildSerial();
    QSignalSpy switched(&engine, &PosellaEngine::presentationChanged);
    engine.setPresentation(Presentation::desktop);
    EXPECT_EQ(switched.count(), 1);
    EXPECT_FALSE(engine.isSwitchingPresentation());
    EXPECT_GT(engine.buildSerial(), serial);
    EXPECT_TRUE(engine.desktopShowing());
    const Node& root = engine.scene().rootNode();
    EXPECT_TRUE(engine.scene().background.isTransparent());
    EXPECT_FALSE(engine.scene().fog.enabled());
    EXPECT_TRUE(root.childNamed("table", false)->isHidden());
    EXPECT_EQ(root.childNamed("contactShadow", false)->flag("contactShadowStudio"), false);
    // Exactly one light rig remains after the switch.
    EXPECT_EQ(root.descendantsNamed("lights").size(), 1u) << "one light rig";
    EXPECT_FALSE(engine.camera().camera().wantsDepthOfField);
    // The arrangement is the one the composer builds for a transparent background.
    PosellaContents desktop =
        PosellaComposer::build(recipe, true, true, PlacardBuilder::Layout::opposite);
    // Turning the breeze off puts the heads at rest, so the engine's scene can equal a plain
    // composer build.
    engine.setBreeze(false);
    expectSameScene(*engine.posellaRoot(), *desktop.root);

    engine.setPresentation(Presentation::desktop);
    // Switching to the presentation already showing emits nothing.
    EXPECT_EQ(switched.count(), 1) << "no switch to where it already is";
    engine.setPresentation(Presentation::studio);
    EXPECT_FALSE(engine.scene().background.isTransparent());
    EXPECT_TRUE(engine.scene().fog.enabled());
    EXPECT_FALSE(root.childNamed("table", false)->isHidden());
    EXPECT_EQ(root.childNamed("contactShadow", false)->flag("contactShadowStudio"), true);
    EXPECT_EQ(root.descendantsNamed("lights").size(), 1u);
    // Back in the studio, the scene must equal that of an engine built fresh for the studio.
    PosellaEngine studio(options(recipe));
    expectSameScene(*engine.posellaRoot(), *studio.posellaRoot());
}

TEST_F(EngineTest, ChangesWhileAWorkerReadsTheSceneWaitForIt) {
    PosellaEngine engine(options());
    bool busy = true;
    // sceneBusy stands for a worker reading the scene; while it returns true, the engine defers
    // scene changes.
    engine.sceneBusy = [&] { return busy; };
    const int serial = engine.buildSerial();
    PosellaRecipe next = engine.recipe();
    next.flowerCount = 12;
    engine.setRecipe(next);
    next.tint = GlassTint::amber;
    engine.setRecipe(next);
    EXPECT_EQ(engine.recipe(), next) << "the recipe is published at once";
    EXPECT_EQ(engine.buildSerial(), serial) << "but the scene is left alone";
    EXPECT_TRUE(engine.hasDeferredChange());
    busy = false;
    // Once the worker is done, applying the deferred change makes a single rebuild that covers
    // both recipe changes.
    engine.applyDeferredChange();
    EXPECT_EQ(engine.buildSerial(), serial + 1) << "one rebuild for both changes";
    EXPECT_FALSE(engine.hasDeferredChange());
    PosellaEngine fresh(options(next));
    expectSameScene(*engine.posellaRoot(), *fresh.posellaRoot());
}

TEST_F(EngineTest, OtherChangesRebuildAndPublish) {
    PosellaEngine engine(options());
    QSignalSpy stat(&engine, &PosellaEngine::statLineChanged);
    QSignalSpy stems(&engine, &PosellaEngine::stemCountChanged);
    const int serial = engine.buildSerial();
    PosellaRecipe next = engine.recipe();
    next.flowerCount = 26;
    engine.setRecipe(next);
    EXPECT_EQ(engine.buildSerial(), serial + 1);
    EXPECT_EQ(stems.count(), 1);
    EXPECT_GE(stat.count(), 1);
    // The status line begins with the stem count and the "stems · " separator.
    EXPECT_TRUE(engine.statLine().starts_with(std::to_string(engine.stemCount()) + " stems · "));
    const int again = engine.buildSerial();
    engine.setRecipe(next);
    EXPECT_EQ(engine.buildSerial(), again) << "an equal recipe changes nothing";
}

TEST_F(EngineTest, TheBreezeSurvivesARebuildAtTheSameInstantAndParksWhenOff) {
    PosellaEngine engine(options());
    engine.setBreeze(true);
    // Moves the fake clock on 3.7 s and applies the breeze at that instant, so heads leave rest.
    t = 503.7;
    engine.applyBreeze(t);
    std::vector<glm::quat> before;
    for (const Node* head : engine.headNodes()) before.push_back(head->orientation());
    const glm::quat lean = engine.posellaRoot()->orientation();
    EXPECT_GT(engine.headsOffRest(), 0);

    // A card switch then a rebuild of the same arrangement at the same instant.
    PosellaRecipe recipe = engine.recipe();
    // The card switch reprints without a rebuild. The flower count's +1 and −1 rebuild twice and
    // end on the original arrangement. The heads and the root's lean must then match the earlier
    // pose, since the clock has not moved.
    recipe.occasion = Occasion::birthday;
    engine.setRecipe(recipe);
    recipe.flowerCount += 1;
    engine.setRecipe(recipe);
    recipe.flowerCount -= 1;
    engine.setRecipe(recipe);
    ASSERT_EQ(engine.headNodes().size(), before.size());
    for (size_t i = 0; i < before.size(); ++i)
        EXPECT_EQ(engine.headNodes()[i]->orientation(), before[i]) << i;
    EXPECT_EQ(engine.posellaRoot()->orientation(), lean);

    // Turning the breeze off puts every head at rest and the root back to the identity quaternion.
    engine.setBreeze(false);
    EXPECT_EQ(engine.headsOffRest(), 0);
    EXPECT_EQ(engine.posellaRoot()->orientation(), glm::quat(1, 0, 0, 0));
}

TEST_F(EngineTest, HeadBreezesComeFromTheirOwnGenerator) {
    const std::vector<glm::quat> rests(3, glm::quat(1, 0, 0, 0));
    // Three heads, all resting at identity, with seed 7.
    const auto a = makeHeadBreezes(7, rests);
    ASSERT_EQ(a.size(), 3u);
    // The same seed gives the same breezes and another seed differs; each breeze must fall in the
    // ranges checked below.
    EXPECT_EQ(a, makeHeadBreezes(7, rests));
    EXPECT_NE(a, makeHeadBreezes(8, rests));
    for (const HeadBreeze& b : a) {
        EXPECT_GE(b.amp, 0.012f);
        EXPECT_LE(b.amp, 0.032f);
        EXPECT_GE(b.period, 5.2);
        EXPECT_LE(b.period, 9.6);
        EXPECT_GE(b.phase, 0);
        EXPECT_LE(b.phase, b.period);
        EXPECT_LE(std::fabs(b.axisX), 1.0f);
    }
}

// Who may stop and restart the turntable, step by step: each row is an action and the state
// it leaves.
TEST_F(EngineTest, TheTurntableHoldAndGiveBackTable) {
    // Each step has a label, an action, and the expected auto-spin, card hold and owed flag.
    struct Step {
        const char* what;
        std::function<void(PosellaEngine&)> act;
        bool autoSpin;
        bool held;
        bool owed;  // suppressed by the engine for Reduce Motion
    };
    // A focus while spinning stops the turntable and holds it, a repeat focus changes nothing, and
    // leaving gives the spin back. A focus while the user has stopped it takes no hold, so leaving
    // owes nothing. A leave under Reduce Motion owes the spin rather than restarting it, and the
    // spin returns when Reduce Motion lifts. releaseCardHold gives a held spin back at once. In
    // the last row the user restarts during a hold, so the later leave has nothing to return.
    const std::vector<Step> steps = {
        {"focus the back card", [](auto& e) { e.cardFieldFocus(true, 1); }, false, true, false},
        {"focus it again", [](auto& e) { e.cardFieldFocus(true, 1); }, false, true, false},
        {"focus moves away", [](auto& e) { e.cardFieldFocus(false, 1); }, true, false, false},
        {"user stops it", [](auto& e) { e.setAutoSpin(false); }, false, false, false},
        {"focus a card", [](auto& e) { e.cardFieldFocus(true, 0); }, false, false, false},
        {"leave: nothing owed", [](auto& e) { e.cardFieldFocus(false, 0); }, false, false, false},
        {"user starts it", [](auto& e) { e.setAutoSpin(true); }, true, false, false},
        {"focus a card", [](auto& e) { e.cardFieldFocus(true, 1); }, false, true, false},
        {"Reduce Motion on", [](auto& e) { e.setReduceMotion(true, "test"); }, false, true, false},
        {"leave under Reduce Motion", [](auto& e) { e.cardFieldFocus(false, 1); }, false, false,
         true},
        {"Reduce Motion lifts", [](auto& e) { e.setReduceMotion(false, "test"); }, true, false,
         false},
        {"focus, then the studio goes",
         [](auto& e) {
             e.cardFieldFocus(true, 0);
             e.releaseCardHold();
         },
         true, false, false},
        {"focus, the user restarts it, leave",
         [](auto& e) {
             e.cardFieldFocus(false, 0);
             e.cardFieldFocus(true, 1);
             e.setAutoSpin(true);
             e.cardFieldFocus(false, 1);
         },
         true, false, false},
    };
    // Cards are unlinked here, so focusing a card field holds the turntable; the linked test shows
    // the opposite.
    PosellaEngine engine(options(withCards(false)));
    // After every step, the engine's auto-spin and the camera's own flag must agree.
    for (const Step& step : steps) {
        step.act(engine);
        EXPECT_EQ(engine.autoSpin(), step.autoSpin) << step.what;
        EXPECT_EQ(engine.camera().autoSpin, step.autoSpin) << step.what;
        EXPECT_EQ(engine.autoSpinHeldForCard(), step.held) << step.what;
        EXPECT_EQ(engine.autoSpinSuppressedByEngine(), step.owed) << step.what;
    }
}

TEST_F(EngineTest, LinkedCardsTurnOnAClickButNeverHoldTheTurntable) {
    PosellaEngine engine(options(withCards(true)));
    QSignalSpy summons(&engine, &PosellaEngine::cardSummonsChanged);
    engine.cardFieldFocus(true, 1);
    EXPECT_TRUE(engine.autoSpin());
    // With linked cards a click summons card 0's field whichever card was clicked, and each click
    // bumps the summons serial.
    engine.clickedCard(1);
    ASSERT_TRUE(engine.cardSummons());
    EXPECT_EQ(engine.cardSummons()->index, 0) << "linked cards are written on the front field";
    engine.clickedCard(1);
    EXPECT_EQ(engine.cardSummons()->serial, 2);
    EXPECT_EQ(summons.count(), 2);
    // The clicked card has a yaw, and the camera is told to turn to it while the turntable keeps
    // spinning.
    ASSERT_TRUE(engine.cardYaw(1));
    EXPECT_TRUE(engine.camera().turnTo.has_value());
    EXPECT_TRUE(engine.autoSpin());

    PosellaRecipe none = engine.recipe();
    none.occasion = Occasion::none;
    engine.setRecipe(none);
    // With no occasion a click summons nothing, so the serial stays at 2.
    engine.clickedCard(0);
    EXPECT_EQ(engine.cardSummons()->serial, 2) << "no card, no summons";
}

TEST_F(EngineTest, ReduceMotionFromTheDesktopTakesAndGivesBack) {
    // A Reduce Motion source whose value the test sets; the engine reacts to each set at once.
    FixedReduceMotion system(false);
    EngineOptions o = options();
    o.reduceMotionSource = &system;
    PosellaEngine engine(o);
    engine.setBreeze(true);
    EXPECT_TRUE(engine.autoSpin());
    // Reduce Motion takes away both the turntable and the breeze and puts the heads at rest;
    // lifting it gives both back.
    system.set(true);
    EXPECT_TRUE(engine.reduceMotion());
    EXPECT_FALSE(engine.autoSpin());
    EXPECT_FALSE(engine.breeze());
    EXPECT_EQ(engine.headsOffRest(), 0);
    system.set(false);
    EXPECT_TRUE(engine.autoSpin());
    EXPECT_TRUE(engine.breeze());

    // A user who stops the turntable under Reduce Motion is not overruled when it lifts.
    system.set(true);
    // The user starts and then stops the turntable while Reduce Motion is on. That stop is kept
    // when Reduce Motion lifts, while the breeze still returns.
    engine.setAutoSpin(true);
    engine.setAutoSpin(false);
    system.set(false);
    EXPECT_FALSE(engine.autoSpin());
    EXPECT_TRUE(engine.breeze());

    EngineOptions pinned = options();
    pinned.reduceMotionSource = &system;
    // The pin forces Reduce Motion on although the source says off, and the stopped turntable
    // counts as suppressed by the engine.
    pinned.reduceMotionPin = true;
    PosellaEngine still(pinned);
    EXPECT_TRUE(still.reduceMotion());
    EXPECT_FALSE(still.autoSpin());
    EXPECT_TRUE(still.autoSpinSuppressedByEngine());
}

TEST(ReduceMotionPin, ValuesAndRefusal) {
    struct Case {
        const char* value;
        std::optional<bool> pin;
    };
    // Null and empty mean no pin. The accepted words match regardless of case, as "TRUE", "Yes"
    // and "NO" show.
    for (const Case& c : std::vector<Case>{{nullptr, std::nullopt},
                                           {"", std::nullopt},
                                           {"1", true},
                                           {"TRUE", true},
                                           {"Yes", true},
                                           {"on", true},
                                           {"0", false},
                                           {"False", false},
                                           {"NO", false},
                                           {"off", false}}) {
        const auto read = parseReduceMotionPin(c.value);
        ASSERT_TRUE(std::holds_alternative<std::optional<bool>>(read)) << (c.value ? c.value : "");
        EXPECT_EQ(std::get<std::optional<bool>>(read), c.pin);
    }
    // Any other word is refused, with a message naming the variable and the value.
    const auto refused = parseReduceMotionPin("maybe");
    ASSERT_TRUE(std::holds_alternative<ReduceMotionRefusal>(refused));
    EXPECT_EQ(std::get<ReduceMotionRefusal>(refused).message,
              "POSELLA_REDUCE_MOTION=maybe is not a boolean");
}

TEST(ReduceMotionKde, AnimationDurationFactor) {
    // Only AnimationDurationFactor in the [KDE] group counts: 0 means reduced and 0.5 does not.
    // The key under another group, or an empty file, gives no answer.
    EXPECT_EQ(kdeReducedMotion("[KDE]\nAnimationDurationFactor=0\n"), true);
    EXPECT_EQ(kdeReducedMotion("[General]\nx=1\n[KDE]\nAnimationDurationFactor=0.5\n"), false);
    EXPECT_EQ(kdeReducedMotion("[General]\nAnimationDurationFactor=0\n"), std::nullopt);
    EXPECT_EQ(kdeReducedMotion(""), std::nullopt);
}

TEST_F(EngineTest, RedeemAcceptsACodeAndExplainsABadLink) {
    PosellaEngine engine(options(withCards(false)));
    // Text that is not a code is rejected.
    EXPECT_FALSE(engine.redeem("not a code"));
    PosellaRecipe gift;
    gift.seed = 4242;
    gift.occasion = Occasion::thankYou;
    const std::string code = encodeGiftCode(gift);
    // A link carrying a cut or altered code sets a problem text for the user; redeeming a good
    // code afterwards clears it.
    engine.redeemUnusableLink("posella://gift?code=XX");
    ASSERT_TRUE(engine.redeemProblem());
    EXPECT_EQ(*engine.redeemProblem(),
              "That link didn’t carry a posella — the code in it is incomplete or was changed in "
              "transit. Ask whoever sent it for the ten characters and type them here.");
    EXPECT_TRUE(engine.redeem(code));
    EXPECT_FALSE(engine.redeemProblem());
    EXPECT_EQ(engine.recipe().seed, 4242u);
    // Redeeming turns linked cards on, and the engine's code reads back as the same string.
    EXPECT_TRUE(engine.recipe().cards.linked) << "a gift brings the printed cards back";
    EXPECT_EQ(engine.recipeCode().toStdString(), code);
}

TEST(EngineTexts, AccessibilityDescriptionAndStatusLine) {
    ensureGuiApplication();
    PosellaRecipe recipe;
    recipe.tint = GlassTint::clear;
    // Anemone has a count of 0 and must not appear; the larger counts come first and a count of
    // one takes the singular name.
    const std::vector<InventoryItem> inventory = {
        {"Peony", 1}, {"Garden Rose", 3}, {"Tulip", 3}, {"Anemone", 0}};
    // The second argument is the stem count, written "1 stem" but "2 stems".
    const std::string text = accessibilityDescription(recipe, 1, inventory);
    EXPECT_TRUE(text.starts_with("3 Garden Roses, 3 Tulips and 1 Peony, 1 stem in a ")) << text;
    EXPECT_TRUE(text.ends_with(". Gift code " + encodeGiftCode(recipe) + ".")) << text;
    EXPECT_TRUE(accessibilityDescription(recipe, 2, {}).starts_with("no blooms yet, 2 stems"));
    // The status line joins the count, the style name and the tint and vase display names with " ·
    // "; an occasion appends one more part.
    const std::string line = statusLine(recipe, 17);
    EXPECT_EQ(line, "17 stems · " + style(0).name + " · " + std::string(displayName(recipe.tint)) +
                        " " + std::string(displayName(recipe.vaseStyle)));
    recipe.occasion = Occasion::birthday;
    EXPECT_TRUE(statusLine(recipe, 17).starts_with(line + " · "));
}

}  // namespace
}  // namespace posella
