#pragma once

#include <QByteArray>

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/flags.h"
#include "cards/placard_builder.h"
#include "engine/stage.h"
#include "recipe/recipe.h"

namespace posella {

// Everything the offline runner reads from the arguments, each value read once.
struct RunSettings {
    std::optional<std::string> outputPath;  // absent: no picture is written
    PosellaRecipe recipe;
    PlacardBuilder::Layout placards = PlacardBuilder::Layout::opposite;
    std::optional<Color> petal;
    bool desktop = false;
    bool desktopFraming = false;
    int widthPixels = 1100;
    int heightPixels = 1100;
    double yaw = 0.55;
    double pitch = 0.17;
    double zoom = 1.0;
    std::optional<std::string> flower;
    std::optional<double> fStop;
    std::optional<double> lightScale;
    std::optional<double> exposure, vignette, bloom, fringe;
    bool noFog = false;
    std::optional<double> fogStart, fogEnd;
    bool noTable = false;
    bool ssr = false, noSsr = false;
    int supersample = 2;
    int samples = 8;
    std::optional<Color> over;
    std::vector<std::string> hide;
    std::vector<std::string> isolate;
    std::optional<std::string> reprint;
    bool probe = false;
    bool audit = false;

    friend bool operator==(const RunSettings&, const RunSettings&) = default;
};

// How the argument stage ends when the run cannot go on: the text for standard error and the
// exit status.
struct RunFailure {
    std::string standardError;
    int status = 2;
    friend bool operator==(const RunFailure&, const RunFailure&) = default;
};

// The part of the argument stage that says what stands on the stage and how it is seen: base
// recipe, overrides, card flags, layout, petal colour, presentation, framing, size, single
// bloom and camera. Reads POSELLA_CODE. Absent when the run may go on.
std::optional<RunFailure> readSubjectSettings(const Arguments& arguments, RunSettings& settings);

// The argument stage of the offline runner: output path, base recipe, overrides, card flags,
// layout, petal colour, presentation, size, camera and output settings. Reads POSELLA_CODE.
std::variant<RunSettings, RunFailure> readRunSettings(const Arguments& arguments);

// Six hexadecimal digits RRGGBB as an sRGB colour.
std::optional<Color> parseHexColor(std::string_view text);

// Names split at commas, empty pieces dropped, nothing trimmed.
std::vector<std::string> splitNames(const std::string& value);

// The offline runner's flags as a request for the stage.
StageRequest stageRequest(const RunSettings& settings);

// Sends Qt's own warnings to the trace log, so that they never mix into the messages a script
// reads from standard error; does nothing inside the running application, whose handler stays.
void quietQt();

// The whole headless job; returns the exit status. Writes results to standard output and
// errors to standard error.
int runOffline(const Arguments& arguments);

// The glTF export: the arrangement of the recipe written to the path after --export; returns
// the exit status. Writes its report to standard output and errors to standard error.
int runExport(const Arguments& arguments);

// The gift portrait of a recipe, made in this process the way a headless run makes its pictures
// (Qt's offscreen platform, Qt's own warnings sent to the trace log). Any thread.
std::optional<QByteArray> renderGiftPortrait(const PosellaRecipe& recipe);

// Writes text to standard error or standard output and flushes it.
void writeError(const std::string& text);
void writeOut(const std::string& text);

}  // namespace posella
