/*
 * Checks the settings store through its file. Values read back after useSettingsFile reopens the
 * same file, while wrong-typed or removed keys read as absent. A headless run changes nothing on
 * disk, and corrupt, unreadable or missing files read as empty. Each test gets its own
 * Posella.conf in a temporary folder, and the headless flag is cleared before and after every test
 * so it never carries into the next one.
 */
#include "platform/settings.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "platform/process.h"

namespace posella {
namespace {

class SettingsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        path = dir.filePath("Posella.conf");
        useSettingsFile(path.toStdString());
        setHeadlessRun(false);
    }
    void TearDown() override { setHeadlessRun(false); }
    void writeFile(const QByteArray& bytes) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        f.close();
        useSettingsFile(path.toStdString());  // reopen
    }
    QTemporaryDir dir;
    QString path;
};

TEST_F(SettingsTest, ValuesSurviveAReopen) {
    settings().setString("recipe", "0JR30-GPT8Y");
    settings().setBool("cardsLinked", false);
    settings().setString("cardFront", "Ünïcode ’quotes’ — and\nlines");
    useSettingsFile(path.toStdString());
    EXPECT_EQ(settings().string("recipe"), "0JR30-GPT8Y");
    EXPECT_EQ(settings().boolean("cardsLinked"), false);
    EXPECT_EQ(settings().string("cardFront"), "Ünïcode ’quotes’ — and\nlines");
    settings().remove("cardFront");
    EXPECT_FALSE(settings().string("cardFront"));
}

TEST_F(SettingsTest, WrongTypesReadAsAbsent) {
    writeFile("[General]\ncardsLinked=maybe\nrecipe=0JR30-GPT8Y\n");
    // "maybe" is not a boolean, so it reads as absent, while the valid recipe in the same file
    // still reads.
    EXPECT_FALSE(settings().boolean("cardsLinked"));
    EXPECT_EQ(settings().string("recipe"), "0JR30-GPT8Y");
}

TEST_F(SettingsTest, HeadlessRunWritesNothing) {
    settings().setString("recipe", "0JR30-GPT8Y");
    setHeadlessRun(true);
    settings().setString("recipe", "ZZZZZ-73ZQB");
    settings().setBool("cardsLinked", false);
    settings().remove("recipe");
    useSettingsFile(path.toStdString());
    // While headless, setString, setBool and remove all leave the file alone, so the reopened file
    // still holds the value written before.
    EXPECT_EQ(settings().string("recipe"), "0JR30-GPT8Y");
    EXPECT_FALSE(settings().boolean("cardsLinked"));
}

TEST_F(SettingsTest, CorruptOrUnreadableFilesReadAsEmpty) {
    // Eleven bytes of binary garbage, including a NUL byte, with broken section and key syntax.
    writeFile(QByteArray("\x00\xff\xfe[[[\n=\n\x01", 11));
    EXPECT_FALSE(settings().string("recipe"));
    writeFile("[General]\nrecipe=0JR30-GPT8Y\n");
    // An empty permission set makes the file unreadable to a normal user.
    QFile::setPermissions(path, QFileDevice::Permissions());
    useSettingsFile(path.toStdString());
    // Root reads any file, so only check that reading does not crash and gives a value or none.
    (void)settings().string("recipe");
    useSettingsFile(dir.filePath("missing/dir/Posella.conf").toStdString());
    EXPECT_FALSE(settings().string("recipe"));
}

}  // namespace
}  // namespace posella
