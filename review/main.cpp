// auscora-review [FILE | FOLDER]: a recording (either file of a pair, or its sidecar) or the list
// of a folder; with nothing, the list of the working directory.
#include <QApplication>
#include <QCommandLineParser>
#include <QMessageBox>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "recording/atomic_files.hpp"
#include "recording/job_memory.hpp"
#include "resources/resources.hpp"
#include "review/review_window.hpp"
#include "review/window_helpers.hpp"

int main(int argc, char** argv) {
    // Before any other thread: a recording's buffers (about 12 MB for a minute) then come from one
    // heap that stays resident, rather than fresh pages for every recording opened.
    auscora::recording::keep_job_memory_resident();
    QApplication app(argc, argv);
    QApplication::setApplicationName("auscora-review");
    QApplication::setApplicationDisplayName("Auscora Review");
    QApplication::setApplicationVersion(AUSCORA_VERSION);
    QApplication::setDesktopFileName("auscora-review");

    QCommandLineParser options;
    options.setApplicationDescription("Review recordings of heart and lung sounds.");
    options.addHelpOption();
    options.addVersionOption();
    options.addPositionalArgument("path",
                                  "A recording (either WAV file of a pair, or its .json) or "
                                  "a folder of recordings; the working directory when "
                                  "left out.",
                                  "[path]");
    options.process(app);

    auscora::resources::load_fonts();
    auto ui = auscora::review::build_review_window();
    ui->window->show();

    namespace fs = std::filesystem;
    const QStringList paths = options.positionalArguments();
    std::error_code cwd_error;
    const fs::path given = paths.isEmpty()
                               ? fs::current_path(cwd_error)
                               : auscora::review::argument_path(paths.first(), argc, argv);
    std::error_code ec;
    if (fs::is_directory(given, ec)) {
        auscora::review::open_folder(ui->folders, given);
    } else {
        // One that cannot be opened leaves the working directory listed.
        auscora::review::open_recording(*ui, given, true, [u = ui.get()] {
            std::error_code cwd_ec;
            auscora::review::open_folder(u->folders, fs::current_path(cwd_ec));
        });
    }
    const int status = app.exec();
    ui.reset();
    std::fflush(nullptr);
    return status;
}
