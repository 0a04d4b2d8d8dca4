// main() of the tests of the recorder's window: always offscreen, with the program's own fonts
// loaded as run_program loads them (the form's sizes and pictures depend on them), and Qt's
// private runtime folder one of the run's own when the caller gave none, removed at the end.
#include <gtest/gtest.h>

#include <QApplication>

#include <filesystem>
#include <system_error>

#include "resources/resources.hpp"
#include "support/temp_dir.hpp"

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    std::filesystem::path runtime;
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
        runtime = auscora::test::make_temp_dir("window-runtime");
        qputenv("XDG_RUNTIME_DIR", runtime.c_str());
    }
    int status = 1;
    {
        QApplication app(argc, argv);
        auscora::resources::load_fonts();
        ::testing::InitGoogleTest(&argc, argv);
        status = RUN_ALL_TESTS();
    }
    std::error_code ignored;
    if (!runtime.empty()) std::filesystem::remove_all(runtime, ignored);
    return status;
}
