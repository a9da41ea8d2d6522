/*
 * Shared fixtures for the schedule tests. `at` builds a UTC time from calendar fields, `validCode`
 * encodes a recipe into a gift code, and `sampleSend` fills every field of a ScheduledSend with
 * fixed values, so a test can change one field and compare whole sends. TemporaryHome is a gtest
 * fixture that, before each test, points the environment and the settings file at a fresh
 * temporary directory.
 */
#pragma once

#include <QTemporaryDir>
#include <QUuid>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/settings.h"
#include "recipe/gift_code.h"
#include "schedule/scheduled_send.h"

namespace posella::testing {

using namespace std::chrono;

// Unset time fields default to zero, so at(2027, 1, 5, 8, 30) is 08:30:00 UTC on 5 January 2027
// and at(2027, 1, 5) is midnight.
inline sys_seconds at(int y, unsigned mo, unsigned d, int h = 0, int mi = 0, int s = 0) {
    return sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{s};
}

// Only the seed is set; every other recipe field keeps its default.
inline std::string validCode(uint32_t seed = 7) {
    PosellaRecipe recipe;
    recipe.seed = seed;
    return encodeGiftCode(recipe);
}

// The eventIdentifier is left unset, which the payload tests rely on to see that key left out.
inline ScheduledSend sampleSend(sys_seconds fire = at(2027, 1, 5, 8, 30)) {
    ScheduledSend send;
    send.id = QUuid::fromString(QStringLiteral("6f1e2d3c-4b5a-4978-8a9b-0c1d2e3f4a5b"));
    send.fireDate = fire;
    send.code = validCode();
    send.recipient = "ann@example.com";
    send.senderName = "Bea";
    send.note = "Happy birthday!";
    send.autoSend = true;
    send.createdAt = at(2026, 12, 1, 8, 0);
    return send;
}

// A temporary home for one test: XDG_DATA_HOME, XDG_CONFIG_HOME and the settings file all point
// into it, and POSELLA_SCHEDULE_DIR is cleared, so nothing touches the real home.
class TemporaryHome : public ::testing::Test {
  protected:
    // ASSERT_TRUE here ends the test before any environment variable is changed if the temporary
    // directory could not be made.
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        root = std::filesystem::path(dir_.path().toStdString());
        dataHome = root / "data";
        configHome = root / "config";
        std::filesystem::create_directories(dataHome);
        std::filesystem::create_directories(configHome);
        // The overwrite flag of 1 replaces any value inherited from the shell.
        setenv("XDG_DATA_HOME", dataHome.c_str(), 1);
        setenv("XDG_CONFIG_HOME", configHome.c_str(), 1);
        unsetenv("POSELLA_SCHEDULE_DIR");
        useSettingsFile((root / "Posella.conf").string());
    }

    QTemporaryDir dir_;
    std::filesystem::path root;
    std::filesystem::path dataHome;
    std::filesystem::path configHome;
};

}  // namespace posella::testing
