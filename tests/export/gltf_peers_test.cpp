// The exported files read by the tools people use: Khronos's glTF validator (through Node.js),
// f3d rendering a picture headless under Xvfb, and Blender importing the file in the background.
#include <gtest/gtest.h>

#include <tiny_gltf.h>

#include <QColor>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/run_posella.h"

namespace posella {
namespace {

const QString validatorFolder = QStringLiteral(POSELLA_SOURCE_DIR "/tests/export/validator");

// Exports through the real executable and returns the file's path.
QString exportArrangement(const QTemporaryDir& dir, const QString& name,
                          const std::vector<std::string>& arguments) {
    const QString path = dir.filePath(name);
    std::vector<std::string> all{"--export", path.toStdString()};
    all.insert(all.end(), arguments.begin(), arguments.end());
    const PosellaRun run = runPosella(all);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(run.out.starts_with("exported " + path.toStdString())) << run.out;
    return path;
}

tinygltf::Model load(const QString& path) {
    tinygltf::TinyGLTF loader;
    tinygltf::Model model;
    std::string error, warning;
    const bool ok = path.endsWith(".glb")
                        ? loader.LoadBinaryFromFile(&model, &error, &warning, path.toStdString())
                        : loader.LoadASCIIFromFile(&model, &error, &warning, path.toStdString());
    EXPECT_TRUE(ok) << error;
    return model;
}

size_t drawnTriangles(const tinygltf::Model& model) {
    size_t triangles = 0;
    for (const auto& node : model.nodes) {
        if (node.mesh < 0) continue;
        for (const auto& primitive : model.meshes[size_t(node.mesh)].primitives)
            triangles += model.accessors[size_t(primitive.indices)].count / 3;
    }
    return triangles;
}

TEST(GltfPeers, KhronosValidatorFindsNoErrorsAcrossVasesTintsOccasionsAndPresentations) {
    ASSERT_TRUE(QFileInfo::exists(validatorFolder + "/node_modules/gltf-validator/package.json"))
        << "the glTF validator is missing: run scripts/install-deps";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Twelve recipes: every occasion once, every vase three times, every tint at least once
    // (five apart, so the glass vases see five of them), every other one on the desktop, and
    // one written as .gltf with its buffer beside it.
    QStringList files;
    std::set<int> vases, tints, occasions, presentations;
    for (int i = 0; i < 12; ++i) {
        const int vase = i % 4, tint = (i * 5) % 8, occasion = i;
        const bool desktop = i % 2 == 1;
        std::vector<std::string> arguments{
            "--seed",     std::to_string(1000 + 37 * i), "--count", "11",
            "--vase",     std::to_string(vase),          "--tint",  std::to_string(tint),
            "--occasion", std::to_string(occasion)};
        if (desktop) arguments.push_back("--desktop");
        if (i == 6) arguments.push_back("--with-studio");
        const QString name = QString("recipe%1.%2").arg(i).arg(i == 5 ? "gltf" : "glb");
        files << exportArrangement(dir, name, arguments);
        vases.insert(vase);
        tints.insert(tint);
        occasions.insert(occasion);
        presentations.insert(desktop);
    }
    EXPECT_EQ(vases.size(), 4u);
    EXPECT_EQ(tints.size(), 8u);
    EXPECT_EQ(occasions.size(), 12u);
    EXPECT_EQ(presentations.size(), 2u);

    QProcess node;
    node.setWorkingDirectory(validatorFolder);
    node.start(QStringLiteral("node"), QStringList{validatorFolder + "/validate.cjs"} + files);
    ASSERT_TRUE(node.waitForFinished(600000));
    ASSERT_EQ(node.exitCode(), 0) << node.readAllStandardError().toStdString();
    const QList<QByteArray> lines = node.readAllStandardOutput().trimmed().split('\n');
    ASSERT_EQ(lines.size(), files.size());
    std::set<QString> extensions;
    for (const QByteArray& line : lines) {
        const QJsonObject report = QJsonDocument::fromJson(line).object();
        ASSERT_FALSE(report.contains("failed")) << line.toStdString();
        EXPECT_EQ(report.value("errors").toInt(-1), 0) << line.toStdString();
        for (const QJsonValue e : report.value("extensionsUsed").toArray())
            extensions.insert(e.toString());
    }
    // The validator knows each extension the exports use and has checked it.
    for (const char* e : {"KHR_materials_transmission", "KHR_materials_volume", "KHR_materials_ior",
                          "KHR_lights_punctual", "KHR_materials_unlit"})
        EXPECT_TRUE(extensions.count(e)) << e;
}

// The fraction of pixels that differ from the picture's corner by more than a small tolerance,
// and how many distinct coarse colours they have.
std::pair<double, size_t> coverage(const QImage& image) {
    const QColor ground = image.pixelColor(0, 0);
    size_t differing = 0;
    std::set<int> colours;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor p = image.pixelColor(x, y);
            if (std::abs(p.red() - ground.red()) + std::abs(p.green() - ground.green()) +
                    std::abs(p.blue() - ground.blue()) >
                24) {
                ++differing;
                colours.insert((p.red() / 32) * 64 + (p.green() / 32) * 8 + p.blue() / 32);
            }
        }
    return {double(differing) / double(image.width() * image.height()), colours.size()};
}

TEST(GltfPeers, F3dRendersTheExportThroughItsCamera) {
    ASSERT_TRUE(QFileInfo::exists(QStringLiteral("/usr/bin/f3d")))
        << "f3d is missing: run scripts/install-deps";
    QTemporaryDir dir;
    const QString file = exportArrangement(
        dir, "f3d.glb",
        {"--seed", "2024", "--vase", "0", "--tint", "5", "--occasion", "1", "--count", "14"});
    const QString picture = dir.filePath("f3d.png");
    QProcess f3d;
    f3d.start(QStringLiteral("xvfb-run"),
              {"-a", "-s", "-screen 0 1280x1024x24", "f3d", "--dry-run", "--camera-index=0",
               "--depth-peeling", "--fxaa", "--resolution=600,600", "--output=" + picture, file});
    ASSERT_TRUE(f3d.waitForFinished(300000));
    ASSERT_EQ(f3d.exitCode(), 0) << f3d.readAllStandardError().toStdString();
    const QImage image(picture);
    ASSERT_FALSE(image.isNull());
    // GLTF_TEST_PICTURE=path keeps a copy for a person to look at.
    if (const char* keep = std::getenv("GLTF_TEST_PICTURE")) image.save(QString::fromUtf8(keep));
    EXPECT_EQ(image.size(), QSize(600, 600));
    // Seen through the render's camera the arrangement fills a good part of the frame, in many
    // colours: blooms, leaves, the card and the tinted glass.
    const auto [filled, colours] = coverage(image);
    EXPECT_GT(filled, 0.12) << "f3d drew almost nothing";
    EXPECT_LT(filled, 0.95) << "f3d's picture has no ground left: the camera is not the render's";
    EXPECT_GT(colours, 20u);
}

// Blender names a second object of one name "name.001": the name it was given is the part
// before such a suffix.
std::string givenName(const std::string& blenderName) {
    static const QRegularExpression suffix(QStringLiteral("\\.\\d{3}$"));
    return QString::fromStdString(blenderName).remove(suffix).toStdString();
}

TEST(GltfPeers, BlenderImportsTheNodeTreeAndItsTriangles) {
    ASSERT_TRUE(QFileInfo::exists(QStringLiteral("/usr/bin/blender")))
        << "Blender is missing: run scripts/install-deps";
    QTemporaryDir dir;
    const QString file = exportArrangement(
        dir, "blender.glb",
        {"--seed", "77", "--vase", "3", "--tint", "2", "--occasion", "4", "--count", "12"});
    const QString report = dir.filePath("blender.json");
    QProcess blender;
    blender.setProcessEnvironment(isolatedEnvironment(dir));
    blender.start(
        QStringLiteral("/usr/bin/blender"),
        {"-b", "--factory-startup", "--python-exit-code", "1", "--python",
         QStringLiteral(POSELLA_SOURCE_DIR "/tests/export/blender_import.py"), "--", file, report});
    ASSERT_TRUE(blender.waitForFinished(600000));
    ASSERT_EQ(blender.exitCode(), 0) << blender.readAllStandardError().toStdString();
    QFile json(report);
    ASSERT_TRUE(json.open(QIODevice::ReadOnly));
    const QJsonObject imported = QJsonDocument::fromJson(json.readAll()).object();

    const tinygltf::Model model = load(file);
    std::multiset<std::string> importedNames;
    for (const QJsonValue object : imported.value("objects").toArray())
        importedNames.insert(givenName(object.toObject().value("name").toString().toStdString()));
    // One object per node, each named as its node (Blender names a nameless node itself).
    EXPECT_EQ(importedNames.size(), model.nodes.size());
    size_t nameless = 0;
    for (const auto& node : model.nodes) {
        if (node.name.empty()) {
            ++nameless;
            continue;
        }
        auto found = importedNames.find(node.name);
        EXPECT_NE(found, importedNames.end()) << node.name;
        if (found != importedNames.end()) importedNames.erase(found);
    }
    EXPECT_EQ(importedNames.size(), nameless);
    for (const char* name : {"posella", "vase", "blooms", "glass.transmission", "glass.water",
                             "placard0Face", "camera", "key"})
        EXPECT_EQ(std::count_if(model.nodes.begin(), model.nodes.end(),
                                [&](const auto& n) { return n.name == name; }),
                  1)
            << name;

    const double triangles = imported.value("triangles").toDouble();
    const double expected = double(drawnTriangles(model));
    ASSERT_GT(expected, 1000);
    // Importers may drop degenerate triangles.
    EXPECT_NEAR(triangles, expected, expected * 0.005);
}

}  // namespace
}  // namespace posella
