#pragma once

#include <QTemporaryDir>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "gift/gift_composer.h"
#include "painted_portrait.h"
#include "platform/settings.h"

namespace posella::testing {

inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

inline void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream file(path, std::ios::binary);
    file << bytes;
}

// A temporary home for one test: the XDG data and config homes and the settings file point into
// it and POSELLA_CODE is cleared, so nothing reads or touches the real home.
class GiftHome : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        root = std::filesystem::path(dir_.path().toStdString());
        dataHome = root / "data";
        std::filesystem::create_directories(dataHome);
        std::filesystem::create_directories(root / "config");
        setenv("XDG_DATA_HOME", dataHome.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
        unsetenv("POSELLA_CODE");
        useSettingsFile((root / "Posella.conf").string());
    }
    void TearDown() override { unsetenv("POSELLA_CODE"); }

    std::filesystem::path giftsFolder() const { return dataHome / "Posella" / "Gifts"; }

    QTemporaryDir dir_;
    std::filesystem::path root;
    std::filesystem::path dataHome;
};

}  // namespace posella::testing
