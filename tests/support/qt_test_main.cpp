// main() for the Qt tests: a QApplication (offscreen unless a platform is set, so the tests also
// run on a real or virtual display) around the GoogleTest run, with a home of the run's own for
// Qt's settings (the review program's recent folders: no test touches the user's) and, unless the
// caller gave one, Qt's private runtime folder. Removed when the run ends.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

#include <filesystem>

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    const QTemporaryDir home(QDir::tempPath() + "/auscora-qt-tests-XXXXXX");
    if (home.isValid()) {
        qputenv("XDG_CONFIG_HOME", home.filePath("config").toLocal8Bit());
        if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
            const std::filesystem::path runtime = home.filePath("runtime").toStdString();
            std::error_code ignored;
            std::filesystem::create_directory(runtime, ignored);
            std::filesystem::permissions(runtime, std::filesystem::perms::owner_all, ignored);
            qputenv("XDG_RUNTIME_DIR", home.filePath("runtime").toLocal8Bit());
        }
    }
    testing::InitGoogleTest(&argc, argv);
    int status = 0;
    {
        QApplication app(argc, argv);
        status = RUN_ALL_TESTS();
    }
    return status;
}
