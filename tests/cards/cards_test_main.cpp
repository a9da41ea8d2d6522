// The card tests measure real text with the fonts the install script installs, so they need a
// QGuiApplication; it runs on the offscreen platform, without a display server.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QGuiApplication>

#include <cstdlib>
#include <string>

#include "cards/cards_test_env.h"

namespace posella::test {

const std::string& scratchDirectory() {
    static const std::string dir = [] {
        std::string pattern = "/tmp/posella-cards-test-XXXXXX";
        if (!mkdtemp(pattern.data())) std::abort();
        return pattern;
    }();
    return dir;
}

std::string traceLogPath() {
    return scratchDirectory() + "/trace.log";
}

}  // namespace posella::test

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", QByteArrayLiteral("offscreen"));
    // The trace log's path is settled by the first trace line, so it is set before any test runs.
    qputenv("POSELLA_DIAGNOSE", QByteArray::fromStdString(posella::test::traceLogPath()));
    qunsetenv("POSELLA_CODE");
    testing::InitGoogleTest(&argc, argv);
    QGuiApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
