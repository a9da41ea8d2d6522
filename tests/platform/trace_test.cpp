#include "platform/trace.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QFile>
#include <QTemporaryDir>

#include <cstdlib>
#include <thread>
#include <vector>

namespace posella {
namespace {

// The log path is decided once per process, so this file holds the only trace test.
TEST(Trace, AppendsLinesToTheDiagnoseFileWithMode0644) {
    QTemporaryDir dir;
    const QString path = dir.filePath("trace.log");
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("earlier\n");
    }
    setenv("POSELLA_DIAGNOSE", path.toUtf8().constData(), 1);
    trace("[gift] accepted 0JR30-GPT8Y onDesktop=false");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 50; ++i) trace("[mem] line " + std::to_string(t));
        });
    for (auto& th : threads) th.join();

    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = f.readAll().split('\n');
    ASSERT_EQ(lines.size(), 1 + 1 + 200 + 1);  // earlier, the gift line, 200 lines, final empty
    EXPECT_EQ(lines[0], "earlier");
    EXPECT_EQ(lines[1], "[gift] accepted 0JR30-GPT8Y onDesktop=false");
    for (int i = 2; i < 202; ++i) EXPECT_TRUE(lines[i].startsWith("[mem] line ")) << i;

    // A fresh file is created 0644 (before the umask).
    QFile::remove(path);
    trace("[x] recreated");
    struct stat st {};
    ASSERT_EQ(stat(path.toUtf8().constData(), &st), 0);
    EXPECT_EQ(
        st.st_mode & 0777, 0644 & ~[] {
            mode_t m = umask(0);
            umask(m);
            return m;
        }());
}

}  // namespace
}  // namespace posella
