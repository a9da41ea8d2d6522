#pragma once

#include <QImage>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <glm/gtc/quaternion.hpp>

#include "composer/composer.h"
#include "engine/orbit_camera.h"
#include "recipe/recipe.h"
#include "scene/scene.h"

namespace posella {

class Settings;
class ReduceMotionSource;
class SignalSource;

// One bloom's share of the breeze.
struct HeadBreeze {
    glm::quat rest{1, 0, 0, 0};  // the head's orientation as built
    float axisX = 0;
    float axisZ = 0;
    float amp = 0;      // radians
    double period = 0;  // seconds
    double phase = 0;   // seconds

    friend bool operator==(const HeadBreeze&, const HeadBreeze&) = default;
};

// A request to the card editor to focus a card's message field; the serial grows with every
// summons, so two summonses of the same card differ.
struct CardSummons {
    int index = 0;
    int serial = 0;
    friend bool operator==(const CardSummons&, const CardSummons&) = default;
};

enum class Presentation { studio, desktop };

// The breezes of a recipe's heads, drawn from their own generator so that the breeze never
// disturbs the arrangement's draws.
std::vector<HeadBreeze> makeHeadBreezes(uint32_t seed, const std::vector<glm::quat>& rests);

// "{stemCount} stems · {style} · {tint} {vase}" and the card summary when there is a card.
std::string statusLine(const PosellaRecipe& recipe, int stemCount);
// The arrangement described for a screen reader.
std::string accessibilityDescription(const PosellaRecipe& recipe, int stemCount,
                                     const std::vector<InventoryItem>& inventory);

// How the engine is made. Everything has a default a test can leave alone.
struct EngineOptions {
    PosellaRecipe recipe;
    // Where recipe and cards are stored after each change; null stores nothing.
    Settings* settings = nullptr;
    // Media time in seconds; the steady clock when empty.
    std::function<double()> clock;
    // The desktop's reduce-motion preference; null reads as off.
    ReduceMotionSource* reduceMotionSource = nullptr;
    // POSELLA_REDUCE_MOTION as read at entry (nullopt: not pinned).
    std::optional<bool> reduceMotionPin;
    // Handle the six process signals (the application does; tests don't).
    bool handleSignals = false;
};

// The one owner of the live arrangement: it holds the recipe and turns every change into the
// cheapest correct scene change (a card switch, a tint switch or a full rebuild), owns the scene,
// the orbit camera and the light rig, animates the breeze, arbitrates the turntable between the
// user, Reduce Motion and the card editor, and publishes what the windows show.
// Thread safety: main thread only; the properties' change signals fire there.
class PosellaEngine : public QObject, public OrbitHost {
    Q_OBJECT
    Q_PROPERTY(bool autoSpin READ autoSpin WRITE setAutoSpin NOTIFY autoSpinChanged)
    Q_PROPERTY(bool breeze READ breeze WRITE setBreeze NOTIFY breezeChanged)
    Q_PROPERTY(QStringList inventory READ inventoryTexts NOTIFY inventoryChanged)
    Q_PROPERTY(bool isOnDesktop READ isOnDesktop NOTIFY isOnDesktopChanged)
    Q_PROPERTY(int presentation READ presentationValue NOTIFY presentationChanged)
    Q_PROPERTY(QString statLine READ statLineText NOTIFY statLineChanged)
    Q_PROPERTY(bool showingGift READ showingGift WRITE setShowingGift NOTIFY showingGiftChanged)
    Q_PROPERTY(QString redeemProblem READ redeemProblemText NOTIFY redeemProblemChanged)
    Q_PROPERTY(int stemCount READ stemCount NOTIFY stemCountChanged)
    Q_PROPERTY(QString recipeCode READ recipeCode NOTIFY recipeChanged)

  public:
    explicit PosellaEngine(EngineOptions options, QObject* parent = nullptr);
    ~PosellaEngine() override;

    // --- the recipe ---
    const PosellaRecipe& recipe() const { return recipe_; }
    // Assigns and runs the change handling against the previous recipe.
    void setRecipe(const PosellaRecipe& recipe);
    // The same for a caller that knows the value it changed from.
    void setRecipe(const PosellaRecipe& recipe, const PosellaRecipe& old);
    QString recipeCode() const;

    // --- published state ---
    bool autoSpin() const { return autoSpin_; }
    void setAutoSpin(bool on) { changeAutoSpin(on, false); }
    bool breeze() const { return breeze_; }
    void setBreeze(bool on) { changeBreeze(on, false); }
    const std::vector<InventoryItem>& inventory() const { return inventory_; }
    QStringList inventoryTexts() const;
    bool isOnDesktop() const { return isOnDesktop_; }
    // Publishes isOnDesktop (the desktop controller's state after every transition).
    void setOnDesktop(bool onDesktop);
    Presentation presentation() const { return presentation_; }
    // Switches the scene between the studio (backdrop, table, fog) and the desktop (transparent,
    // no table, the glass variant for a transparent ground) and rebuilds the arrangement for it.
    void setPresentation(Presentation presentation);
    // True only while setPresentation runs.
    bool isSwitchingPresentation() const { return switchingPresentation_; }
    int presentationValue() const { return int(presentation_); }
    const std::string& statLine() const { return statLine_; }
    QString statLineText() const { return QString::fromStdString(statLine_); }
    bool showingGift() const { return showingGift_; }
    void setShowingGift(bool showing);
    const std::optional<std::string>& redeemProblem() const { return redeemProblem_; }
    QString redeemProblemText() const;
    int stemCount() const { return stemCount_; }
    const std::optional<CardSummons>& cardSummons() const { return cardSummons_; }
    std::string accessibilityValue() const;
    // The view's label: the style's name followed by " posella".
    std::string accessibilityLabel() const;

    // --- the scene ---
    Scene& scene() { return *scene_; }
    OrbitCamera& camera() { return *camera_; }
    Node* posellaRoot() const { return posellaRoot_; }
    const std::vector<Node*>& headNodes() const { return headNodes_; }
    const std::vector<HeadBreeze>& headBreezes() const { return headBreezes_; }
    std::optional<float> waterline() const { return waterline_; }
    float vaseFloorY() const { return vaseFloorY_; }
    float vaseColumnRadius() const { return vaseColumnRadius_; }
    float bundleRadius() const { return bundleRadius_; }
    // Bumped on every full rebuild (card and tint switches keep it), so a view knows when the
    // meshes it derived from the arrangement are stale.
    int buildSerial() const { return buildSerial_; }

    // --- motion ---
    bool reduceMotion() const { return reduceMotion_; }
    void setReduceMotion(bool on, const std::string& source);
    bool autoSpinSuppressedByEngine() const { return autoSpinSuppressed_; }
    bool breezeSuppressedByEngine() const { return breezeSuppressed_; }
    bool autoSpinHeldForCard() const { return autoSpinHeldForCard_; }
    std::optional<int> editingCard() const { return editingCard_; }
    // Heads whose orientation differs from their rest.
    int headsOffRest() const;

    // --- operations ---
    void clickedCard(int index) override;
    void cardFieldFocus(bool focused, int index);
    void releaseCardHold();
    // A fresh random arrangement (the cards keep what they say).
    void newArrangement();
    // Announces that something the views show is about to change (the desktop settings), so
    // that observers refresh.
    void announceChange() { emit aboutToChange(); }
    // One line for diagnostics: presentation, recipe, camera and what is moving.
    std::string stateDescription() const;
    // Decodes a typed code; false when it is not a valid code.
    bool redeem(const std::string& codeText);
    // A gift link without a usable code: says why and shows the studio.
    void redeemUnusableLink(const std::string& link);
    // Writes the live picture to the snapshot folder (POSELLA_SNAPSHOT_DIR or "snapshotDir").
    void snapshot();
    // The yaw from which card `index` reads square; absent without such a card.
    std::optional<float> cardYaw(int index) const;

    // The window showing the view became visible or hidden (occluded, minimised).
    void setViewVisible(bool visible);
    bool renderingPaused() const { return !viewVisible_; }

    // Supplies the live picture for snapshots (the view's last frame); without one the engine
    // renders its scene headless.
    void setSnapshotSource(std::function<QImage()> source) { snapshotSource_ = std::move(source); }
    // Hooks for what the application shell owns; each may be empty.
    std::function<void()> showStudio;        // bring the studio window to the front
    std::function<void()> showPanel;         // order the desktop panel front
    std::function<void()> leaveDesktopHook;  // leave the desktop presentation
    std::function<void()> toggleDesktopHook;
    // Whether another thread is reading the scene (a view making its still on a worker). While
    // it is, a recipe change is published at once but its scene edit waits for
    // applyDeferredChange(), so the main thread never waits on the worker.
    std::function<bool()> sceneBusy;
    // Runs before a rebuild that cannot wait (the stress step), so the reader can finish first.
    std::function<void()> beforeSceneEdit;
    // Applies the scene edit of the changes made while the scene was busy.
    void applyDeferredChange();
    bool hasDeferredChange() const { return deferredOld_.has_value(); }

    // --- OrbitHost ---
    void applyBreeze(double t) override;
    void userToggledAutoSpin() override;
    void leaveDesktop() override;
    bool desktopShowing() const override { return presentation_ == Presentation::desktop; }
    Node* arrangementRoot() override { return posellaRoot_; }

    double now() const { return clock_(); }

  signals:
    void recipeChanged();
    void autoSpinChanged(bool autoSpin);
    void breezeChanged(bool breeze);
    void inventoryChanged();
    void isOnDesktopChanged(bool onDesktop);
    void presentationChanged();
    void statLineChanged(const QString& statLine);
    void showingGiftChanged(bool showing);
    void redeemProblemChanged();
    void stemCountChanged(int stemCount);
    void cardSummonsChanged();
    // The accessibility value changed (a screen reader should re-read the view).
    void accessibilityChanged();
    // Something in the scene changed that the view must draw.
    void sceneChanged();
    void renderingPausedChanged(bool paused);
    void aboutToChange();

  private:
    void handleChange(const PosellaRecipe& old);
    void rebuild();
    void changeAutoSpin(bool on, bool byEngine);
    void changeBreeze(bool on, bool byEngine);
    void refreshStatus();
    void handleSignal(int signal);
    void store();

    EngineOptions options_;
    std::function<double()> clock_;
    PosellaRecipe recipe_;
    bool autoSpin_ = true;
    bool breeze_ = false;
    std::vector<InventoryItem> inventory_;
    bool isOnDesktop_ = false;
    Presentation presentation_ = Presentation::studio;
    std::string statLine_;
    bool showingGift_ = false;
    std::optional<std::string> redeemProblem_;
    int stemCount_ = 0;
    std::optional<CardSummons> cardSummons_;
    int summonSerial_ = 0;

    std::unique_ptr<Scene> scene_;
    std::unique_ptr<OrbitCamera> camera_;
    Node* posellaRoot_ = nullptr;
    std::optional<float> waterline_;
    float vaseFloorY_ = 0;
    float vaseColumnRadius_ = 0.05f;
    float bundleRadius_ = 0;
    std::vector<Node*> headNodes_;
    std::vector<HeadBreeze> headBreezes_;
    int buildSerial_ = 0;

    bool reduceMotion_ = false;
    bool autoSpinSuppressed_ = false;
    bool breezeSuppressed_ = false;
    bool autoSpinHeldForCard_ = false;
    bool engineIsSettingMotion_ = false;
    std::optional<int> editingCard_;
    int nextSignalledCard_ = 0;
    bool viewVisible_ = true;
    bool switchingPresentation_ = false;

    std::function<QImage()> snapshotSource_;
    // The recipe the scene still shows while its edit waits.
    std::optional<PosellaRecipe> deferredOld_;
    SignalSource* signals_ = nullptr;
};

}  // namespace posella
