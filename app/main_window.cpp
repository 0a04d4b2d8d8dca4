#include "app/main_window.hpp"

#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QFont>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "app/constants.hpp"
#include "resources/resources.hpp"

namespace auscora::app {

namespace {

// The window itself: closing it while a recording could not be saved asks first.
class recorder_window : public QWidget {
protected:
    void closeEvent(QCloseEvent* event) override {
        if (!may_close_with_unsaved_recordings(this)) {
            event->ignore();
            return;
        }
        QWidget::closeEvent(event);
    }
};

QFont oswald(int points) {
    return QFont("Oswald", points);
}

// A framed, titled section spanning the window with the margins every section has.
QGroupBox* add_section(QVBoxLayout* column, const QString& title, int stretch = 0) {
    auto* box = new QGroupBox(title);
    box->setFont(oswald(10));
    auto* row = new QVBoxLayout;
    row->setContentsMargins(10, 5, 10, 5);
    row->addWidget(box);
    column->addLayout(row, stretch);
    return box;
}

QComboBox* read_only_list(const QStringList& choices) {
    auto* list = new QComboBox;
    list->addItems(choices);
    list->setFont(QFont());  // the section's title font is not the list's
    list->setMinimumContentsLength(30);
    list->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    return list;
}

QLabel* grid_label(const QString& text) {
    auto* label = new QLabel(text);
    label->setFont(oswald(10));
    return label;
}

// The two-row grid of label and list, at the section's left edge.
void add_grid(QGroupBox* box, QLabel* label1, QComboBox* list1, QLabel* label2, QComboBox* list2) {
    auto* grid = new QGridLayout(box);
    grid->setHorizontalSpacing(10);  // 5 px on each side of both columns
    grid->setContentsMargins(5, 5, 5, 5);
    grid->addWidget(label1, 0, 0, Qt::AlignLeft);
    grid->addWidget(list1, 0, 1);
    grid->addWidget(label2, 1, 0, Qt::AlignLeft);
    grid->addWidget(list2, 1, 1);
    grid->setColumnStretch(2, 1);
}

QString button_style(const char* background, const char* text = "black") {
    return QString(
               "QPushButton { background: %1; color: %2; border: 1px solid #7a8a8c;"
               " padding: 4px 12px; }"
               "QPushButton:pressed { border: 2px inset #5a6a6c; }")
        .arg(background, text);
}

}  // namespace

std::unique_ptr<main_window> build_main_window(std::vector<audio::input_device> devices,
                                               int default_input) {
    auto ui = std::make_unique<main_window>();
    ui->devices = std::move(devices);

    ui->window = std::make_unique<recorder_window>();
    QWidget* window = ui->window.get();
    window->setWindowTitle("ORVA AUSCORA");
    window->setWindowIcon(resources::window_icon());
    window->setFixedSize(w, h);
    QPalette palette = window->palette();
    palette.setColor(QPalette::Window, QColor(c2));
    window->setPalette(palette);
    window->setAutoFillBackground(true);

    ui->folder_path = QDir::currentPath();

    auto* column = new QVBoxLayout(window);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* banner = new QLabel("ORVA AUSCORA");
    banner->setFont(QFont("Oswald Medium", 28));
    banner->setAlignment(Qt::AlignCenter);
    banner->setStyleSheet(QString("QLabel { color: %1; background: %2; }").arg(c2, c4));
    column->addWidget(banner);
    column->addSpacing(10);

    QGroupBox* patient = add_section(column, "Patient Name");
    ui->name_var = new QLineEdit;
    ui->name_var->setFont(oswald(12));
    auto* patient_row = new QVBoxLayout(patient);
    patient_row->setContentsMargins(5, 5, 5, 5);
    patient_row->addWidget(ui->name_var);

    // "&&": a lone "&" would mark a keyboard shortcut instead of showing.
    QGroupBox* input = add_section(column, "Organ && Audio Input");
    ui->organ_var = read_only_list({"Heart", "Lungs"});
    QLabel* device_label = grid_label("Input Device");
    QStringList names;
    for (const audio::input_device& d : ui->devices) names << QString::fromStdString(d.name);
    ui->device_var = read_only_list(names);
    if (!ui->devices.empty()) {
        ui->device_var->setCurrentIndex(
            static_cast<int>(audio::preselected(ui->devices, default_input)));
    }
    add_grid(input, grid_label("Organ"), ui->organ_var, device_label, ui->device_var);

    QGroupBox* settings = add_section(column, "Recording Settings");
    ui->duration_var = read_only_list({"10", "15", "20", "30", "60"});
    ui->lpf_var = read_only_list({"200", "500", "1000"});
    add_grid(settings, grid_label("Duration (s)"), ui->duration_var, grid_label("LPF Cutoff (Hz)"),
             ui->lpf_var);

    QGroupBox* save = add_section(column, "Save Location");
    auto* save_column = new QVBoxLayout(save);
    save_column->setContentsMargins(5, 3, 5, 3);
    ui->browse_button = new QPushButton("Browse Folder");
    ui->browse_button->setFont(oswald(10));
    ui->browse_button->setStyleSheet(button_style(c3));
    save_column->addWidget(ui->browse_button, 0, Qt::AlignHCenter);
    ui->folder_label = new QLabel(ui->folder_path);
    ui->folder_label->setFont(oswald(8));
    ui->folder_label->setAlignment(Qt::AlignCenter);
    ui->folder_label->setWordWrap(true);
    ui->folder_label->setMaximumWidth(w - 20);
    // The label spans the section, so it breaks lines only where the path is too long.
    save_column->addWidget(ui->folder_label);

    ui->start_button = new QPushButton("Start Recording");
    ui->start_button->setFont(oswald(12));
    ui->start_button->setStyleSheet(button_style(c1, "white"));
    auto* start_row = new QVBoxLayout;
    start_row->setContentsMargins(20, 10, 20, 10);
    start_row->addWidget(ui->start_button);
    column->addLayout(start_row);

    ui->live_section = add_section(column, "Live Waveform (Buffered)", 1);

    auto* footer = new QLabel("Designed by Talvenor \U0001F493");
    footer->setFont(oswald(9));
    footer->setAlignment(Qt::AlignCenter);
    footer->setContentsMargins(0, 3, 0, 3);
    column->addWidget(footer);

    main_window* raw = ui.get();
    QObject::connect(ui->browse_button, &QPushButton::clicked, window, [raw] {
        // A cancelled chooser returns an empty path, which stands for the working directory.
        raw->folder_path = QFileDialog::getExistingDirectory(raw->window.get());
        raw->folder_label->setText(raw->folder_path);
    });
    QObject::connect(ui->start_button, &QPushButton::clicked, window,
                     [raw] { record_audio(read_form(*raw), raw->devices, raw->window.get()); });
    return ui;
}

std::string chosen_device_name(const main_window& ui) {
    // The list's own entry, not the shown text: a name that is not UTF-8 (Latin-1 from an ALSA
    // configuration, a Windows code page) would not survive the trip through a QString.
    const int index = ui.device_var->currentIndex();
    if (index >= 0 && static_cast<std::size_t>(index) < ui.devices.size())
        return ui.devices[static_cast<std::size_t>(index)].name;
    return ui.device_var->currentText().toStdString();
}

form_texts read_form(const main_window& ui) {
    return {ui.name_var->text(),       ui.organ_var->currentText(),
            chosen_device_name(ui),    ui.duration_var->currentText(),
            ui.lpf_var->currentText(), ui.folder_path};
}

}  // namespace auscora::app
