#include "resources/resources.hpp"

#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>

namespace auscora::resources {

namespace {

constexpr auto regular_file = ":/fonts/Oswald-Regular.ttf";
constexpr auto medium_file = ":/fonts/Oswald-Medium.ttf";
constexpr auto embedded_icon = ":/heart.ico";

// A usable icon has at least one size with a real picture behind it.
bool has_picture(const QIcon& icon) {
    const QList<QSize> sizes = icon.availableSizes();
    return !sizes.isEmpty() && !icon.pixmap(sizes.last()).isNull();
}

}  // namespace

bool load_fonts() {
    const int regular_id = QFontDatabase::addApplicationFont(QString::fromLatin1(regular_file));
    const int medium_id = QFontDatabase::addApplicationFont(QString::fromLatin1(medium_file));
    if (regular_id < 0 || medium_id < 0) return false;

    // The Medium file also names itself family "Oswald Medium"; asking for that family is how the
    // window gets the Medium face, so check it lands on the Medium style, not on Regular.
    const QFontInfo regular(QFont(QStringLiteral("Oswald"), 10));
    const QFontInfo medium(QFont(QStringLiteral("Oswald Medium"), 28));
    return regular.family() == QLatin1String("Oswald") &&
           medium.family() == QLatin1String("Oswald Medium") &&
           medium.styleName() == QLatin1String("Medium");
}

QIcon window_icon(const QString& working_dir_file) {
    // QIcon reads the file straight away and quietly ends up empty when it cannot.
    QIcon from_disk(working_dir_file);
    if (has_picture(from_disk)) return from_disk;
    return QIcon(QString::fromLatin1(embedded_icon));
}

}  // namespace auscora::resources
