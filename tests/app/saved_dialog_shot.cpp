// Not a test: saves a picture of the recorder's "Saved" dialog with its "Review" button
// (docs/saved.png), or with --lungs of a lung recording's, with the line on its crackles
// (docs/saved-lungs.png). Usage: saved_dialog_shot OUT.png [--lungs]. Runs on the offscreen
// platform unless one is set.
#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <cstdio>
#include <cstring>

#include "app/saved_dialog.hpp"
#include "resources/resources.hpp"

int main(int argc, char** argv) {
    if (argc != 2 && !(argc == 3 && std::strcmp(argv[2], "--lungs") == 0)) {
        std::fprintf(stderr, "usage: saved_dialog_shot OUT.png [--lungs]\n");
        return 2;
    }
    const bool lungs = argc == 3;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    auscora::resources::load_fonts();
    QWidget parent;
    parent.resize(700, 300);
    parent.show();
    bool saved = false;
    QTimer::singleShot(200, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            saved = box->grab().save(argv[1]);
            box->done(0);
        }
    });
    if (!lungs) {
        auscora::app::show_saved_dialog(&parent,
                                        "Saved as:\nAnn Lee_Heart_20250314_092955_raw.wav\n"
                                        "Ann Lee_Heart_20250314_092955_filtered.wav",
                                        "Ann Lee_Heart_20250314_092955_raw.wav");
        return saved ? 0 : 1;
    }
    // A lung recording with crackles: the line on what the analysis found.
    using auscora::analysis::lung_record_class;
    const auscora::analysis::lung_sounds crackles{
        lung_record_class::das, {0.08, 0.06, 0.78, 0.05, 0.03}, {}, 18.0};
    auscora::app::show_saved_dialog(&parent,
                                    "Saved as:\nAnn Lee_Lungs_20250314_093512_raw.wav\n"
                                    "Ann Lee_Lungs_20250314_093512_filtered.wav",
                                    "Ann Lee_Lungs_20250314_093512_raw.wav", {},
                                    auscora::app::findings_line(std::nullopt, crackles));
    return saved ? 0 : 1;
}
