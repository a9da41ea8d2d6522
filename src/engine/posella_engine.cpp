/*
 * Keeps the live arrangement in step with a recipe. handleChange compares each edit with the
 * recipe the scene still shows and picks the cheapest scene change: a placard hide or reprint, an
 * in-place tint, or a full rebuild. A rebuild recomposes the arrangement, seeds the head breezes
 * again, reframes the camera and republishes stem count, inventory and status. Auto-spin and
 * breeze are shared by user setters, Reduce Motion and the card editor; the suppressed and held
 * flags record what the engine stopped, so it restarts only that. While sceneBusy reports a
 * reader, changes are published at once and their scene edit waits in deferredOld_ until
 * applyDeferredChange.
 */
#include "engine/posella_engine.h"

#include <QDir>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <numbers>

#include "cards/card_messages.h"
#include "cards/card_store.h"
#include "cards/placard_builder.h"
#include "engine/stage.h"
#include "geometry/split_mix64.h"
#include "platform/atomic_file.h"
#include "platform/environment.h"
#include "platform/reduce_motion.h"
#include "platform/settings.h"
#include "platform/signal_source.h"
#include "platform/trace.h"
#include "recipe/catalogues.h"
#include "recipe/gift_code.h"
#include "render/headless_renderer.h"
#include "studio/studio_environment.h"
#include "studio/vase.h"

namespace posella {
namespace {

// Turns a period in seconds into radians for the sin and cos calls in applyBreeze.
constexpr double twoPi = 2 * std::numbers::pi;

const char* boolText(bool value) {
    return value ? "true" : "false";
}

// Formats into a fixed 512-byte buffer; snprintf cuts longer output, so the result never exceeds
// 511 characters.
std::string format(const char* pattern, auto... values) {
    char buffer[512];
    std::snprintf(buffer, sizeof buffer, pattern, values...);
    return buffer;
}

// Monotonic seconds from the steady clock. This is the default media clock, and the stress step
// uses it for timing.
double steadySeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Only the occasion and the cards differ.
bool onlyCardsDiffer(const PosellaRecipe& a, const PosellaRecipe& b) {
    // Copying b and overwriting its card fields with a's lets == compare every other field. The
    // result is also true when nothing differs, but handleChange has already returned in that
    // case.
    PosellaRecipe same = b;
    same.occasion = a.occasion;
    same.cards = a.cards;
    return same == a;
}

// Uses the same copy-and-compare approach, with only the tint overwritten.
bool onlyTintDiffers(const PosellaRecipe& a, const PosellaRecipe& b) {
    PosellaRecipe same = b;
    same.tint = a.tint;
    return same == a;
}

// Names missing from the table come back unchanged, and "Ranunculus" maps to itself.
std::string pluralName(const std::string& name) {
    static const std::pair<const char*, const char*> plurals[] = {
        {"Garden Rose", "Garden Roses"}, {"Peony", "Peonies"},    {"Tulip", "Tulips"},
        {"Gerbera", "Gerberas"},         {"Anemone", "Anemones"}, {"Ranunculus", "Ranunculus"},
    };
    for (const auto& [one, many] : plurals)
        if (name == one) return many;
    return name;
}

// The environment value wins when it is set and non-empty; otherwise the "snapshotDir" setting is
// used. An empty result makes snapshot skip the write.
std::string snapshotDirectory() {
    if (const char* env = environment::snapshotDirectory(); env && *env) return env;
    return settings().string("snapshotDir").value_or(std::string());
}

}  // namespace

// Produces one breeze per rest orientation, in order, so breeze i belongs to head i. The
// generator's state depends only on the seed, so the same recipe always gets the same breezes. The
// draw order is amp, period, axisX, axisZ, phase; reordering it changes every head's breeze for a
// given seed.
std::vector<HeadBreeze> makeHeadBreezes(uint32_t seed, const std::vector<glm::quat>& rests) {
    SplitMix64 generator = SplitMix64::fromState(uint64_t(seed) ^ 0xA5A51234ull);
    std::vector<HeadBreeze> breezes;
    breezes.reserve(rests.size());
    for (const glm::quat& rest : rests) {
        HeadBreeze b;
        b.amp = generator.range(0.012f, 0.032f);
        // The period is twice the drawn value; a draw of 3.0, for example, gives a 6-second nod
        // cycle.
        b.period = 2 * double(generator.range(2.6f, 4.8f));
        b.axisX = generator.signedUnit();
        b.axisZ = generator.signedUnit();
        // The phase is a fraction of the head's own period; unit() = 0.5 with a 6 s period gives 3
        // s, so that head starts half a cycle ahead.
        b.phase = double(generator.unit()) * b.period;
        b.rest = rest;
        breezes.push_back(b);
    }
    return breezes;
}

std::string statusLine(const PosellaRecipe& recipe, int stemCount) {
    std::string line = std::to_string(stemCount) + " stems · " + style(recipe.styleID).name +
                       " · " + std::string(displayName(recipe.tint)) + " " +
                       std::string(displayName(recipe.vaseStyle));
    // The card summary is appended only when an occasion is set.
    if (recipe.occasion != Occasion::none) line += " · " + summary(recipe.cards, recipe.occasion);
    return line;
}

// Keeps items with a count of at least one and sorts them by count, highest first, then by name.
// For example, Tulip 3, Peony 1 and Anemone 3 become "3 Anemones, 3 Tulips and 1 Peony", with no
// comma before "and".
std::string accessibilityDescription(const PosellaRecipe& recipe, int stemCount,
                                     const std::vector<InventoryItem>& inventory) {
    std::vector<InventoryItem> items;
    for (const auto& item : inventory)
        if (item.count >= 1) items.push_back(item);
    // Ties on count fall back to name, so stability only matters for items that share both count
    // and name.
    std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) {
        return a.count != b.count ? a.count > b.count : a.name < b.name;
    });
    std::vector<std::string> parts;
    for (const auto& item : items)
        parts.push_back(std::to_string(item.count) + " " +
                        (item.count == 1 ? item.name : pluralName(item.name)));
    std::string blooms;
    if (parts.empty()) {
        blooms = "no blooms yet";
    } else if (parts.size() == 1) {
        blooms = parts[0];
    } else {
        // Every part except the last is joined with ", ", and the first part gets no leading
        // separator.
        for (size_t i = 0; i + 1 < parts.size(); ++i) blooms += (i ? ", " : "") + parts[i];
        blooms += " and " + parts.back();
    }
    const std::string vase =
        std::string(displayName(recipe.tint)) + " " + std::string(displayName(recipe.vaseStyle));
    // The article depends on the first letter of the tint's display name, judged by spelling
    // rather than sound. An empty name falls back to 'x', which gives "a".
    const char first = char(std::tolower(static_cast<unsigned char>(vase.empty() ? 'x' : vase[0])));
    const std::string article = std::string("aeiou").find(first) != std::string::npos ? "an" : "a";
    std::string text = blooms + ", " + std::to_string(stemCount) +
                       (stemCount == 1 ? " stem" : " stems") + " in " + article + " " + vase +
                       " vase.";
    if (recipe.occasion != Occasion::none)
        text += " " + spokenDescription(recipe.cards, recipe.occasion);
    // The gift code is always last, so a screen reader reads it after the description.
    text += " " + style(recipe.styleID).name + ". Gift code " + encodeGiftCode(recipe) + ".";
    return text;
}

PosellaEngine::PosellaEngine(EngineOptions options, QObject* parent)
    : QObject(parent), options_(std::move(options)) {
    // An injected clock replaces the steady clock everywhere, including breeze phase and the
    // camera.
    clock_ = options_.clock ? options_.clock : std::function<double()>(steadySeconds);
    const bool system = options_.reduceMotionSource && options_.reduceMotionSource->reduceMotion();
    // A launch pin overrides the system preference. With no source, the system value reads as
    // false.
    reduceMotion_ = options_.reduceMotionPin.value_or(system);
    // When Reduce Motion starts on, spin starts off and is marked suppressed, so turning Reduce
    // Motion off later starts it.
    autoSpin_ = !reduceMotion_;
    autoSpinSuppressed_ = reduceMotion_;

    // The studio, its light rig hung under the camera's light-yaw node.
    scene_ = buildStudioScene(false);
    Node& sceneRoot = scene_->rootNode();
    // removeChild hands the lights subtree over, so install can hang it under the camera's
    // light-yaw node.
    std::unique_ptr<Node> lights = sceneRoot.removeChild(sceneRoot.childNamed("lights", false));
    camera_ = std::make_unique<OrbitCamera>(clock_);
    applyCameraLook(camera_->camera(), false);
    recipe_ = options_.recipe;
    camera_->install(*scene_, std::move(lights));
    // rebuild reads camera_ for framing, so the camera must exist before it runs. The host is set
    // only after the first build.
    rebuild();
    camera_->setHost(this);
    camera_->autoSpin = autoSpin_;

    // System preference changes go through setReduceMotion, which ignores repeats of the current
    // value.
    if (options_.reduceMotionSource)
        connect(options_.reduceMotionSource, &ReduceMotionSource::changed, this,
                [this](bool on) { setReduceMotion(on, "system"); });
    if (options_.handleSignals) {
        // The SignalSource is parented to the engine, so Qt deletes it with the engine.
        signals_ = new SignalSource({SIGUSR1, SIGUSR2, SIGWINCH, SIGHUP, SIGPWR, SIGURG}, this);
        connect(signals_, &SignalSource::received, this, &PosellaEngine::handleSignal);
    }
    const std::string pin = options_.reduceMotionPin
                                ? std::string(boolText(*options_.reduceMotionPin))
                                : std::string("unset");
    trace(
        format("[a11y] launch reduceMotion=%s pin=%s system=%s autoSpin=%s viewAutoSpin=%s "
               "breeze=%s headsOffRest=%d",
               boolText(reduceMotion_), pin.c_str(), boolText(system), boolText(autoSpin_),
               boolText(camera_->autoSpin), boolText(breeze_), headsOffRest()));
}

PosellaEngine::~PosellaEngine() = default;

QString PosellaEngine::recipeCode() const {
    return QString::fromStdString(encodeGiftCode(recipe_));
}

QStringList PosellaEngine::inventoryTexts() const {
    QStringList texts;
    for (const auto& item : inventory_)
        texts << QString::number(item.count) + " " + QString::fromStdString(item.name);
    return texts;
}

QString PosellaEngine::redeemProblemText() const {
    return redeemProblem_ ? QString::fromStdString(*redeemProblem_) : QString();
}

// Uses the stem count and inventory from the last full rebuild; card and tint switches leave them
// unchanged.
std::string PosellaEngine::accessibilityValue() const {
    return accessibilityDescription(recipe_, stemCount_, inventory_);
}

std::string PosellaEngine::accessibilityLabel() const {
    return style(recipe_.styleID).name + " posella";
}

void PosellaEngine::setRecipe(const PosellaRecipe& recipe) {
    // Passes recipe_ itself as the old value; the other overload copies it before assigning.
    setRecipe(recipe, recipe_);
}

void PosellaEngine::setRecipe(const PosellaRecipe& recipe, const PosellaRecipe& old) {
    // `old` may be the engine's own recipe: copy it before it is overwritten.
    const PosellaRecipe previous = old;
    recipe_ = recipe;
    handleChange(previous);
}

void PosellaEngine::store() {
    // Without a settings store, nothing is persisted.
    if (!options_.settings) return;
    options_.settings->setString("recipe", encodeGiftCode(recipe_));
    // The gift code and the cards are written as separate entries.
    saveCards(*options_.settings, recipe_.cards);
}

void PosellaEngine::handleChange(const PosellaRecipe& old) {
    // An unchanged recipe stores nothing and emits nothing.
    if (recipe_ == old) return;
    store();
    if (sceneBusy && sceneBusy()) {
        // The scene still shows the oldest recipe of the deferred changes; that is what the
        // edit must be classified against.
        if (!deferredOld_) deferredOld_ = old;
        // While deferred, only the published values (code and status) change; accessibility and
        // scene signals wait for the edit.
        emit recipeChanged();
        refreshStatus();
        return;
    }
    // When a deferred edit exists, the scene shows deferredOld_, not `old`. Example: A to B while
    // busy sets deferredOld_ = A; then B to C arrives while idle, so C must be classified against
    // A. Clearing deferredOld_ first stops the recursive call from recursing again.
    if (deferredOld_) {
        const PosellaRecipe scene = *deferredOld_;
        deferredOld_.reset();
        if (scene != old) {
            handleChange(scene);
            return;
        }
    }
    emit recipeChanged();
    // The card path needs an existing placard when an occasion is set. Going from no occasion to
    // one with no placard built falls through to rebuild.
    if (onlyCardsDiffer(recipe_, old) && posellaRoot_ &&
        (recipe_.occasion == Occasion::none || posellaRoot_->childNamed("placard", false))) {
        // The cards are hidden, never destroyed: putting them back needs no rebuild either.
        if (Node* placard = posellaRoot_->childNamed("placard", false)) {
            // Hidden whenever there is no occasion; the reprint refreshes the text either way.
            placard->setHidden(recipe_.occasion == Occasion::none);
            PlacardBuilder::reprint(*posellaRoot_, recipe_.occasion, recipe_.cards);
        }
        refreshStatus();
        emit accessibilityChanged();
        emit sceneChanged();
        return;
    }
    if (onlyTintDiffers(recipe_, old) && posellaRoot_) {
        // Recolours in place, so buildSerial_, headNodes_ and breezes stay valid.
        applyTint(*posellaRoot_, recipe_.vaseStyle, recipe_.tint,
                  presentation_ == Presentation::desktop, bundleRadius_);
        refreshStatus();
        emit accessibilityChanged();
        emit sceneChanged();
        return;
    }
    // Any other difference, or no arrangement yet, recomposes everything.
    rebuild();
}

void PosellaEngine::applyDeferredChange() {
    // With nothing deferred there is no pending scene edit.
    if (!deferredOld_) return;
    const PosellaRecipe scene = *deferredOld_;
    deferredOld_.reset();
    // Edits that cancel out while busy, such as A to B to A, need no scene change.
    if (scene == recipe_) return;
    handleChange(scene);
}

void PosellaEngine::rebuild() {
    // Lets a reader on another thread finish before the subtree it reads is removed.
    if (beforeSceneEdit) beforeSceneEdit();
    Node& sceneRoot = scene_->rootNode();
    if (posellaRoot_) sceneRoot.removeChild(posellaRoot_);
    posellaRoot_ = nullptr;
    // The head pointers pointed into the removed subtree, so they must not outlive it.
    headNodes_.clear();

    PosellaContents contents = PosellaComposer::build(
        recipe_, presentation_ == Presentation::desktop, true, PlacardBuilder::Layout::opposite);
    posellaRoot_ = &sceneRoot.addChild(std::move(contents.root));
    headNodes_ = contents.headNodes;
    waterline_ = contents.waterline;
    vaseFloorY_ = contents.vaseFloorY;
    vaseColumnRadius_ = contents.vaseColumnRadius;
    bundleRadius_ = contents.bundleRadius;
    // Counts full rebuilds only; views compare it to tell when derived meshes are stale.
    ++buildSerial_;

    std::vector<glm::quat> rests;
    rests.reserve(headNodes_.size());
    // Rests are read from the freshly built heads before any breeze rotates them.
    for (const Node* head : headNodes_) rests.push_back(head->orientation());
    headBreezes_ = makeHeadBreezes(recipe_.seed, rests);
    // The same instant gives the same nod and lean, so a rebuild does not jolt the blooms.
    applyBreeze(clock_());

    // The contact shadow is resized only when the composer reports a positive vase radius.
    if (contents.vaseRadius > 0)
        if (Node* shadow = sceneRoot.childNamed("contactShadow", false))
            sizeContactShadow(*shadow, contents.vaseRadius, contents.vaseFootRadius,
                              contents.vaseHeight);
    camera_->framedHeight = contents.topY;
    camera_->framedRadius = contents.widestRadius;
    // Framing uses the new arrangement's top and widest radius.
    camera_->reframe();

    // Stem and inventory signals fire only on a real change; status, accessibility and scene
    // signals always fire after a rebuild.
    const bool stemsChanged = stemCount_ != contents.stemCount;
    stemCount_ = contents.stemCount;
    const bool inventoryDiffers = inventory_ != contents.inventory;
    inventory_ = std::move(contents.inventory);
    if (stemsChanged) emit stemCountChanged(stemCount_);
    if (inventoryDiffers) emit inventoryChanged();
    refreshStatus();
    emit accessibilityChanged();
    emit sceneChanged();
}

void PosellaEngine::refreshStatus() {
    std::string line = statusLine(recipe_, stemCount_);
    // Emits only when the text actually changes.
    if (line == statLine_) return;
    statLine_ = std::move(line);
    emit statLineChanged(QString::fromStdString(statLine_));
}

void PosellaEngine::applyBreeze(double t) {
    if (!posellaRoot_) return;
    // With the breeze off, the root returns to identity and every head to its rest, so
    // headsOffRest reads 0.
    if (!breeze_) {
        posellaRoot_->setOrientation(glm::quat(1, 0, 0, 0));
        for (size_t i = 0; i < headNodes_.size() && i < headBreezes_.size(); ++i)
            headNodes_[i]->setOrientation(headBreezes_[i].rest);
        return;
    }
    // The whole arrangement sways on an 11-second sine, up to 0.006 rad about X and 0.009 rad
    // about Z.
    const double s = std::sin(t * twoPi / 11);
    posellaRoot_->setOrientation(glm::angleAxis(float(0.006 * s), glm::vec3(1, 0, 0)) *
                                 glm::angleAxis(float(0.009 * s), glm::vec3(0, 0, 1)));
    for (size_t i = 0; i < headNodes_.size() && i < headBreezes_.size(); ++i) {
        const HeadBreeze& b = headBreezes_[i];
        // w = (1 - cos)/2 runs from 0 to 1 and back each period. At t + phase = 0 a head is at
        // rest, and at half a period it is fully tilted. With amp 0.02 and axisX 0.5, the tilt
        // peaks at 0.01 rad about X. The tilt is multiplied onto the rest, so it is applied on top
        // of the built pose.
        const float w = float((1 - std::cos(twoPi * (t + b.phase) / b.period)) / 2);
        headNodes_[i]->setOrientation(glm::angleAxis(b.axisX * b.amp * w, glm::vec3(1, 0, 0)) *
                                      glm::angleAxis(b.axisZ * b.amp * w, glm::vec3(0, 0, 1)) *
                                      b.rest);
    }
}

int PosellaEngine::headsOffRest() const {
    int off = 0;
    // Uses an exact quaternion comparison; the result is for trace lines.
    for (size_t i = 0; i < headNodes_.size() && i < headBreezes_.size(); ++i)
        if (headNodes_[i]->orientation() != headBreezes_[i].rest) ++off;
    return off;
}

void PosellaEngine::changeBreeze(bool on, bool byEngine) {
    const bool changed = on != breeze_;
    breeze_ = on;
    applyBreeze(clock_());
    // A user change clears the engine's claim, so turning Reduce Motion off will not overrule the
    // user's choice.
    if (!byEngine) breezeSuppressed_ = false;
    if (changed) emit breezeChanged(on);
    // sceneChanged fires even when the value is unchanged, because applyBreeze has just rewritten
    // orientations.
    emit sceneChanged();
}

void PosellaEngine::changeAutoSpin(bool on, bool byEngine) {
    const bool changed = on != autoSpin_;
    autoSpin_ = on;
    camera_->autoSpin = on;
    camera_->stamp();
    // A user choice also drops the card hold, so releaseCardHold will not restart spin the user
    // stopped.
    if (!byEngine) {
        autoSpinSuppressed_ = false;
        autoSpinHeldForCard_ = false;
    }
    // The picture itself does not change until the next frame turns it.
    if (changed) emit autoSpinChanged(on);
}

void PosellaEngine::setReduceMotion(bool on, const std::string& source) {
    if (on == reduceMotion_) return;
    const bool oldAutoSpin = autoSpin_, oldBreeze = breeze_;
    reduceMotion_ = on;
    engineIsSettingMotion_ = true;
    if (on) {
        // Records what was running before stopping it, so the off path restarts only that.
        // Example: spin on and breeze off gives autoSpinSuppressed_ true and breezeSuppressed_
        // false.
        autoSpinSuppressed_ = autoSpin_;
        breezeSuppressed_ = breeze_;
        // byEngine = true keeps the suppressed flags that were just recorded.
        changeAutoSpin(false, true);
        changeBreeze(false, true);
    } else {
        if (autoSpinSuppressed_) changeAutoSpin(true, true);
        if (breezeSuppressed_) changeBreeze(true, true);
        // The claims are used once; a later Reduce Motion cycle records them afresh.
        autoSpinSuppressed_ = false;
        breezeSuppressed_ = false;
    }
    engineIsSettingMotion_ = false;
    trace(
        format("[a11y] reduceMotion %s->%s via %s autoSpin %s->%s breeze %s->%s "
               "engineOwned=(%s,%s) viewAutoSpin=%s headsOffRest=%d/%zu",
               boolText(!on), boolText(on), source.c_str(), boolText(oldAutoSpin),
               boolText(autoSpin_), boolText(oldBreeze), boolText(breeze_),
               boolText(autoSpinSuppressed_), boolText(breezeSuppressed_),
               boolText(camera_->autoSpin), headsOffRest(), headNodes_.size()));
}

std::optional<float> PosellaEngine::cardYaw(int index) const {
    if (!posellaRoot_) return std::nullopt;
    // A missing placard node or "cardFacing" number gives no yaw.
    const Node* card = posellaRoot_->childNamed("placard" + std::to_string(index));
    if (!card) return std::nullopt;
    if (auto facing = card->number("cardFacing")) return float(*facing);
    return std::nullopt;
}

void PosellaEngine::clickedCard(int index) {
    // Clicks do nothing without an occasion.
    if (recipe_.occasion == Occasion::none) return;
    if (isOnDesktop_) {
        leaveDesktop();
        isOnDesktop_ = false;
        // Leaves through the shell hook first, then publishes the new desktop state.
        emit isOnDesktopChanged(false);
    }
    if (showStudio) showStudio();
    ++summonSerial_;
    // Linked cards share one message, so the summons always names card 0. The serial increases
    // with each click, so repeated clicks on the same card still differ.
    cardSummons_ = CardSummons{recipe_.cards.linked ? 0 : index, summonSerial_};
    emit cardSummonsChanged();
    // The camera turns to the clicked card's own yaw even when the summons names card 0.
    if (auto yaw = cardYaw(index)) camera_->turnToYaw(*yaw);
    emit sceneChanged();
}

void PosellaEngine::cardFieldFocus(bool focused, int index) {
    // Losing focus ends editing and restarts any spin the hold stopped.
    if (!focused) {
        editingCard_.reset();
        releaseCardHold();
        return;
    }
    // Refocusing the same card repeats nothing.
    if (editingCard_ == index) return;
    editingCard_ = index;
    // Linked cards record the index but neither hold spin nor turn the camera.
    if (recipe_.cards.linked) return;
    // The hold is taken only if spin was running, so the release restarts only what it stopped.
    if (autoSpin_) {
        changeAutoSpin(false, true);
        autoSpinHeldForCard_ = true;
    }
    if (auto yaw = cardYaw(index)) camera_->turnToYaw(*yaw);
    emit sceneChanged();
}

void PosellaEngine::releaseCardHold() {
    if (!autoSpinHeldForCard_) return;
    autoSpinHeldForCard_ = false;
    // Under Reduce Motion, spin stays off but is marked suppressed, so lifting Reduce Motion
    // restarts it.
    if (!reduceMotion_)
        changeAutoSpin(true, true);
    else
        autoSpinSuppressed_ = true;
}

void PosellaEngine::userToggledAutoSpin() {
    // Goes through the user path, which clears the engine's suppressed claim and the card hold.
    setAutoSpin(!autoSpin_);
}

void PosellaEngine::leaveDesktop() {
    // The desktop presentation belongs to the application shell; without it there is nothing
    // to leave.
    if (leaveDesktopHook) leaveDesktopHook();
}

void PosellaEngine::setOnDesktop(bool onDesktop) {
    if (onDesktop == isOnDesktop_) return;
    isOnDesktop_ = onDesktop;
    emit isOnDesktopChanged(onDesktop);
    // Accessibility is re-announced because whether the view is on the desktop changed.
    emit accessibilityChanged();
}

void PosellaEngine::setPresentation(Presentation presentation) {
    if (presentation == presentation_) return;
    switchingPresentation_ = true;
    // A still being made on the worker reads the scene the switch is about to edit.
    if (beforeSceneEdit) beforeSceneEdit();
    // Set before rebuild, which passes the desktop flag to the composer and applyTint.
    presentation_ = presentation;
    const bool desktop = presentation == Presentation::desktop;
    // The surroundings come from a studio built for the new presentation, so the two can never
    // drift apart from what the offline runner draws for it.
    std::unique_ptr<Scene> fresh = buildStudioScene(desktop);
    // Only these fields and the shadow and light nodes are taken from the fresh studio; the fresh
    // scene is then discarded.
    scene_->background = fresh->background;
    scene_->fog = fresh->fog;
    scene_->lightingEnvironment = fresh->lightingEnvironment;
    Node& root = scene_->rootNode();
    Node& freshRoot = fresh->rootNode();
    // The table is hidden rather than removed, so switching back only unhides it.
    if (Node* table = root.childNamed("table", false)) table->setHidden(desktop);
    // Replaces the live contact shadow with the fresh one; rebuild resizes it afterwards.
    if (Node* shadow = root.childNamed("contactShadow", false)) root.removeChild(shadow);
    if (Node* shadow = freshRoot.childNamed("contactShadow", false))
        root.addChild(freshRoot.removeChild(shadow));
    Node& lightYaw = camera_->lightYawNode();
    // Swaps the lights under the light-yaw node, so they keep turning with the camera.
    if (Node* lights = lightYaw.childNamed("lights", false)) lightYaw.removeChild(lights);
    if (Node* lights = freshRoot.childNamed("lights", false))
        lightYaw.addChild(freshRoot.removeChild(lights));
    applyCameraLook(camera_->camera(), desktop);
    rebuild();
    // Applied after rebuild, so the camera uses the new framing.
    camera_->applyCamera();
    switchingPresentation_ = false;
    emit presentationChanged();
}

void PosellaEngine::newArrangement() {
    PosellaRecipe fresh = randomRecipe();
    // The card messages carry over; every other field comes from the random recipe.
    fresh.cards = recipe_.cards;
    setRecipe(fresh);
}

std::string PosellaEngine::stateDescription() const {
    return format(
        "presentation=%s recipe=%s stems=%d autoSpin=%s breeze=%s reduceMotion=%s "
        "yaw=%.3f pitch=%.3f distance=%.3f paused=%s",
        presentation_ == Presentation::desktop ? "desktop" : "studio",
        encodeGiftCode(recipe_).c_str(), stemCount_, boolText(autoSpin_), boolText(breeze_),
        boolText(reduceMotion_), double(camera_->yaw), double(camera_->pitch),
        double(camera_->distance), boolText(!viewVisible_));
}

void PosellaEngine::setShowingGift(bool showing) {
    if (showing == showingGift_) return;
    showingGift_ = showing;
    emit showingGiftChanged(showing);
}

bool PosellaEngine::redeem(const std::string& codeText) {
    auto decoded = decodeGiftCode(codeText);
    // An invalid code leaves the recipe and any shown problem as they are.
    if (!decoded) return false;
    if (redeemProblem_) {
        redeemProblem_.reset();
        emit redeemProblemChanged();
    }
    const PosellaRecipe old = recipe_;
    // old is a copy, so handleChange compares against the recipe before the assignment.
    setRecipe(*decoded, old);
    if (isOnDesktop_) {
        if (showPanel) showPanel();
    } else if (showStudio) {
        showStudio();
    }
    trace("[gift] accepted " + encodeGiftCode(recipe_) + " onDesktop=" + boolText(isOnDesktop_));
    return true;
}

void PosellaEngine::redeemUnusableLink(const std::string& link) {
    trace("[gift] no usable code in " + link);
    // The message stays until a valid code is redeemed.
    redeemProblem_ =
        "That link didn’t carry a posella — the code in it is incomplete or was changed in "
        "transit. Ask whoever sent it for the ten characters and type them here.";
    emit redeemProblemChanged();
    if (showStudio) showStudio();
}

void PosellaEngine::snapshot() {
    const std::string directory = snapshotDirectory();
    // No directory means nothing is written at all.
    if (directory.empty()) {
        trace(
            "[snapshot] skipped: no snapshot directory set (POSELLA_SNAPSHOT_DIR, or "
            "`defaults write app.posella.Posella snapshotDir <path>` for a GUI launch)");
        return;
    }
    QImage image;
    if (snapshotSource_) image = snapshotSource_();
    if (image.isNull()) {
        // No window has drawn yet: render the live scene from the live camera instead.
        if (auto renderer = HeadlessRenderer::make()) {
            // Below 2 pixels in either dimension, that dimension falls back to 1100.
            const int w = std::max(1, int(camera_->viewWidth()));
            const int h = std::max(1, int(camera_->viewHeight()));
            image = renderer->render(*scene_, camera_->cameraNode(), w < 2 ? 1100 : w,
                                     h < 2 ? 1100 : h, 4, 1, clock_());
        }
    }
    // Each snapshot overwrites the previous one for the same presentation.
    const std::string name = isOnDesktop_ ? "live-desktop.png" : "live-studio.png";
    const QString path =
        QDir(QString::fromStdString(directory)).filePath(QString::fromStdString(name));
    auto png = image.isNull() ? std::nullopt : encodePNG(image);
    QString error;
    // A failed encode and a failed write are both traced; after an encode failure, error stays
    // empty.
    if (!png || !writeFileAtomically(path, *png, &error)) {
        trace("[snapshot] failed: " + path.toStdString() + " " + error.toStdString());
        return;
    }
    trace(format("[snapshot] %s image=%dx%d view=%gx%g element=%s opaque=%s",
                 path.toStdString().c_str(), image.width(), image.height(), camera_->viewWidth(),
                 camera_->viewHeight(), isOnDesktop_ ? "none" : "image", boolText(!isOnDesktop_)));
}

void PosellaEngine::setViewVisible(bool visible) {
    if (visible == viewVisible_) return;
    viewVisible_ = visible;
    // The camera is stamped when the view reappears; the signal carries the paused state.
    if (visible) camera_->stamp();
    emit renderingPausedChanged(!visible);
}

void PosellaEngine::handleSignal(int signal) {
    // A snapshot is taken regardless of tracing; every other signal is ignored unless tracing is
    // enabled.
    if (signal == SIGUSR1) {
        snapshot();
        return;
    }
    if (!traceEnabled()) return;
    switch (signal) {
        case SIGUSR2:
            if (toggleDesktopHook) toggleDesktopHook();
            trace(std::string("[lifecycle] after toggle onDesktop=") + boolText(isOnDesktop_));
            break;
        case SIGWINCH: {
            // Stress step: a full rebuild of the same recipe, timed.
            const double start = steadySeconds();
            // Rebuilds the unchanged recipe, so only timing and camera state are of interest.
            rebuild();
            trace(format("[mem] stress rebuild %.1f ms", (steadySeconds() - start) * 1000));
            // What the camera holds across it, for scripts that drive the window.
            trace(
                format("[frame] camera yaw=%.3f pitch=%.3f distance=%.3f atHome=%s "
                       "autoSpin=%s",
                       double(camera_->yaw), double(camera_->pitch), double(camera_->distance),
                       boolText(camera_->isAtHome()), boolText(autoSpin_)));
            break;
        }
        case SIGHUP:
            // Each SIGHUP flips Reduce Motion, reported with "SIGHUP" as the source.
            setReduceMotion(!reduceMotion_, "SIGHUP");
            break;
        case SIGURG: {
            const int card = nextSignalledCard_;
            // Alternates 0, 1, 0, … starting from card 0.
            nextSignalledCard_ = 1 - nextSignalledCard_;
            clickedCard(card);
            const std::string summons = cardSummons_ ? std::to_string(cardSummons_->index) + "/" +
                                                           std::to_string(cardSummons_->serial)
                                                     : std::string("none");
            const auto yaw = cardYaw(card);
            trace(
                format("[card] signalled click on card %d occasion=%s linked=%s summons=%s "
                       "turnTo=%s autoSpin=%s heldForCard=%s",
                       card, std::to_string(rawValue(recipe_.occasion)).c_str(),
                       boolText(recipe_.cards.linked), summons.c_str(),
                       yaw ? format("%.3f", double(*yaw)).c_str() : "nil", boolText(autoSpin_),
                       boolText(autoSpinHeldForCard_)));
            break;
        }
        case SIGPWR:
            // Takes the user path, so engine suppression and the card hold are cleared.
            userToggledAutoSpin();
            trace(std::string("[a11y] user toggled autoSpin -> ") + boolText(autoSpin_));
            trace(
                format("[a11y] engine autoSpin=%s breeze=%s reduceMotion=%s engineOwned=(%s,%s) "
                       "heldForCard=%s viewAutoSpin=%s settled=%s yaw=%.3f pitch=%.3f "
                       "distance=%.3f atHome=%s",
                       boolText(autoSpin_), boolText(breeze_), boolText(reduceMotion_),
                       boolText(autoSpinSuppressed_), boolText(breezeSuppressed_),
                       boolText(autoSpinHeldForCard_), boolText(camera_->autoSpin),
                       boolText(camera_->settled), double(camera_->yaw), double(camera_->pitch),
                       double(camera_->distance), boolText(camera_->isAtHome())));
            break;
        default:
            break;
    }
}

}  // namespace posella
