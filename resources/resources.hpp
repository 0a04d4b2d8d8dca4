// The fonts and window icon that ship inside the program: registering the embedded Oswald faces
// with Qt, and picking the window icon (a heart.ico next to the user, else the built-in one).
#pragma once

#include <QIcon>
#include <QString>

namespace auscora::resources {

// Registers the embedded Oswald Regular and Oswald Medium faces; call once a QApplication exists.
// Qt falls back to another font silently, so this reports whether "Oswald" and "Oswald Medium"
// now really resolve to those faces.
bool load_fonts();

// The icon read from working_dir_file (relative paths resolve against the current working
// directory); when that file is missing, unreadable or not an image, the icon built into the
// program. Never prints anything.
QIcon window_icon(const QString& working_dir_file = QStringLiteral("heart.ico"));

}  // namespace auscora::resources
