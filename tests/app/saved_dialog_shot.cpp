// Not a test: saves a picture of the recorder's "Saved" dialog with its "Review" button
// (docs/saved.png). Usage: saved_dialog_shot OUT.png. Runs on the offscreen platform unless one
// is set.
#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <cstdio>

#include "app/saved_dialog.hpp"
#include "resources/resources.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: saved_dialog_shot OUT.png\n");
        return 2;
    }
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
    auscora::app::show_saved_dialog(&parent,
                                    "Saved as:\nAnn Lee_Heart_20250314_092955_raw.wav\n"
                                    "Ann Lee_Heart_20250314_092955_filtered.wav",
                                    "Ann Lee_Heart_20250314_092955_raw.wav");
    return saved ? 0 : 1;
}
