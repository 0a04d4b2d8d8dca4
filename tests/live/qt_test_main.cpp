// main() for the live chart's Qt tests: a QApplication (offscreen unless a platform is set, so
// the tests also run on a real or virtual display) around the GoogleTest run.
#include <gtest/gtest.h>

#include <QApplication>
#include <QByteArray>
#include <QDir>
#include <QTemporaryDir>
#include <optional>

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt wants a private runtime folder: unless the caller gave one, a fresh one (mode 0700),
    // removed when the run ends. Made only when needed, so that none is left behind otherwise.
    std::optional<QTemporaryDir> runtime_dir;
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
        runtime_dir.emplace(QDir::tempPath() + "/auscora-live-tests-XXXXXX");
        if (runtime_dir->isValid()) qputenv("XDG_RUNTIME_DIR", runtime_dir->path().toLocal8Bit());
    }
    testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
