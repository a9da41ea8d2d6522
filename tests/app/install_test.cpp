// The install rules put Posella where a desktop looks for it: the executable, the desktop file
// that makes it the handler of posella:// links, AppStream metadata and the hicolor icons; the
// desktop's own validators accept them.
#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

namespace {

// Merging the output channels lets a failure message show both streams. The run waits up to 120 s
// and returns −1 on a timeout or a crash, otherwise the exit code. The output is filled only once
// the process has finished.
int run(const QString& program, const QStringList& arguments, QByteArray* output = nullptr) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, arguments);
    if (!p.waitForFinished(120000)) return -1;
    if (output) *output = p.readAll();
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// Installs the build into a fresh prefix with cmake --install. It then checks the executable, and
// validates the desktop entry with desktop-file-validate and the metainfo with appstreamcli,
// without network. Last it checks for a square PNG with alpha at each hicolor size.
TEST(Install, TheInstalledTreeIsADesktopApplication) {
    QTemporaryDir prefix;
    QByteArray output;
    ASSERT_EQ(
        run(CMAKE_COMMAND, {"--install", POSELLA_BUILD_DIR, "--prefix", prefix.path()}, &output), 0)
        << output.toStdString();
    EXPECT_TRUE(QFile::exists(prefix.filePath("bin/posella")));

    const QString desktop = prefix.filePath("share/applications/app.posella.Posella.desktop");
    ASSERT_TRUE(QFile::exists(desktop));
    EXPECT_EQ(run("desktop-file-validate", {desktop}, &output), 0) << output.toStdString();
    QFile entry(desktop);
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    const QByteArray text = entry.readAll();
    // The newline on each side makes each match a whole line of the entry.
    EXPECT_TRUE(text.contains("\nExec=posella %u\n"));
    EXPECT_TRUE(text.contains("\nMimeType=x-scheme-handler/posella;\n"));
    EXPECT_TRUE(text.contains("\nIcon=app.posella.Posella\n"));

    const QString metainfo = prefix.filePath("share/metainfo/app.posella.Posella.metainfo.xml");
    EXPECT_EQ(run("appstreamcli", {"validate", "--no-net", metainfo}, &output), 0)
        << output.toStdString();

    for (int size : {16, 22, 24, 32, 48, 64, 128, 256, 512}) {
        const QImage icon(prefix.filePath(
            QString("share/icons/hicolor/%1x%1/apps/app.posella.Posella.png").arg(size)));
        EXPECT_EQ(icon.size(), QSize(size, size)) << size;
        EXPECT_TRUE(icon.hasAlphaChannel()) << size;
    }
}

}  // namespace
