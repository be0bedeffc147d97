#include "window/heic_to_jpg_app.h"

#include <utility>

#include <QApplication>
#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSlider>
#include <QTextCursor>

#include "conversion/files/file_io.h"
#include "conversion/files/heic_scan.h"
#include "conversion/files/source_folder.h"
#include "window/bindings.h"
#include "window/folder_drops.h"
#include "window/log_view.h"
#include "window/paths.h"

namespace window {

namespace {

// The space that the three frames keep around them.
constexpr QMargins frame_pad{10, 6, 10, 6};

// Every control sits in a cell of its own whose margins are the empty space the
// control keeps around it; the parent layouts add no spacing of their own.
void place(QBoxLayout& parent, QWidget& control, const QMargins& margins, Qt::Alignment alignment = {}, int stretch = 0)
{
    auto* cell = new QHBoxLayout;
    cell->setContentsMargins(margins);
    cell->setSpacing(0);
    cell->addWidget(&control, 0, alignment);
    parent.addLayout(cell, stretch);
}

template <class Layout>
Layout* bare_layout(QWidget& owner)
{
    auto* layout = new Layout(&owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    return layout;
}

QFrame* plain_frame(QWidget& parent, const char* name)
{
    auto* frame = new QFrame(&parent);
    frame->setObjectName(QLatin1String(name));
    return frame;
}

// Outside a dialog a push button answers Space only; keyboard users also
// expect Enter to press the button that has the focus.
void press_with_enter(QPushButton& button)
{
    button.setAutoDefault(true);
}

}  // namespace

HeicToJpgApp::HeicToJpgApp(QWidget& top_level, Dialogs chosen_dialogs)
    : root(&top_level), dialogs(std::move(chosen_dialogs)),
      run({
          .log_line = [this](const QString& text) { log_line(text); },
          .file_done = [this] { progress->setValue(progress->value() + 1); },
          .finished = [this](int converted, int failed,
                             const QString& output_folder) { finish_conversion(converted, failed, output_folder); },
          .output_folder_failed = [this](const QString& message) { _report_output_folder_failure(message); },
      })
{
    root->setWindowTitle(QStringLiteral("HEIC to JPG Converter"));
    root->resize(560, 420);
    root->setMinimumSize(480, 360);
    _build_ui();
}

void HeicToJpgApp::_build_ui()
{
    auto* layout = bare_layout<QVBoxLayout>(*root);

    // The source folder: a caption above the entry and its "Browse..." button.
    auto* frame_src = plain_frame(*root, "frame_src");
    place(*layout, *frame_src, frame_pad);
    auto* src_layout = bare_layout<QVBoxLayout>(*frame_src);
    place(*src_layout, *new QLabel(QStringLiteral("Folder with HEIC files:"), frame_src), {}, Qt::AlignLeft);

    auto* row = plain_frame(*frame_src, "row");
    place(*src_layout, *row, {0, 4, 0, 0});
    auto* row_layout = bare_layout<QHBoxLayout>(*row);
    auto* source_entry = new QLineEdit(row);
    source_entry->setAccessibleName(QStringLiteral("Folder with HEIC files"));
    bind_text(source_folder, *source_entry);
    place(*row_layout, *source_entry, {}, {}, 1);
    auto* source_button = new QPushButton(QStringLiteral("Browse..."), row);
    // Both buttons read "Browse..."; a screen reader says which folder each one is for.
    source_button->setAccessibleName(QStringLiteral("Browse for the folder with HEIC files"));
    press_with_enter(*source_button);
    QObject::connect(source_button, &QPushButton::clicked, root, [this] { pick_source(); });
    place(*row_layout, *source_button, {6, 0, 0, 0});

    // Where the JPGs go. The group box's own contents margins leave room for its
    // caption and border; the controls inside bring their own space.
    auto* frame_out = new QGroupBox(QStringLiteral("Save converted JPGs"), root);
    frame_out->setObjectName(QStringLiteral("frame_out"));
    place(*layout, *frame_out, frame_pad);
    auto* out_layout = bare_layout<QVBoxLayout>(*frame_out);
    const struct {
        const char* text;
        const char* value;
        QMargins margins;
    } choices[] = {
        {"Same folder as the HEIC files", "same", {8, 4, 8, 0}},
        {"A 'JPG' subfolder inside the source folder", "subfolder", {8, 0, 8, 0}},
        {"Choose a folder...", "custom", {8, 0, 8, 0}},
    };
    for (const auto& choice : choices) {
        auto* radio = new QRadioButton(QLatin1String(choice.text), frame_out);
        bind_choice(output_mode, *radio, QLatin1String(choice.value));
        place(*out_layout, *radio, choice.margins, Qt::AlignLeft);
    }

    custom_row = plain_frame(*frame_out, "custom_row");
    place(*out_layout, *custom_row, {8, 0, 8, 6});
    auto* custom_layout = bare_layout<QHBoxLayout>(*custom_row);
    // Disabled to match the default mode "same".
    custom_entry = new QLineEdit(custom_row);
    custom_entry->setEnabled(false);
    custom_entry->setAccessibleName(QStringLiteral("Output folder"));
    bind_text(custom_output, *custom_entry);
    place(*custom_layout, *custom_entry, {}, {}, 1);
    custom_button = new QPushButton(QStringLiteral("Browse..."), custom_row);
    custom_button->setEnabled(false);
    custom_button->setAccessibleName(QStringLiteral("Browse for the output folder"));
    press_with_enter(*custom_button);
    QObject::connect(custom_button, &QPushButton::clicked, root, [this] { pick_output(); });
    place(*custom_layout, *custom_button, {6, 0, 0, 0});
    // Every selection of a radio button, by mouse, keyboard or assistive
    // technology (whose "toggle" action sends no clicked), writes output_mode.
    output_mode.observe([this] { _toggle_custom_output(); });

    // The JPEG quality, with its current number at the right end.
    auto* frame_opts = plain_frame(*root, "frame_opts");
    place(*layout, *frame_opts, frame_pad);
    auto* opts_layout = bare_layout<QHBoxLayout>(*frame_opts);
    place(*opts_layout, *new QLabel(QStringLiteral("JPG quality:"), frame_opts), {});
    auto* slider = new QSlider(Qt::Horizontal, frame_opts);
    slider->setAccessibleName(QStringLiteral("JPG quality"));
    slider->setRange(50, 100);
    bind_value(quality, *slider);
    place(*opts_layout, *slider, {8, 0, 8, 0}, {}, 1);
    quality_label = new QLabel(QString::number(quality.get()), frame_opts);
    place(*opts_layout, *quality_label, {});
    quality.observe([this] { quality_label->setText(QString::number(quality.get())); });

    // How large the JPEG may be (its long edge, or the photo's own size) and
    // in which colours, in one row under the quality: the window keeps its
    // minimum height.
    auto* frame_size = plain_frame(*root, "frame_size");
    place(*layout, *frame_size, {10, 0, 10, 6});
    auto* size_layout = bare_layout<QHBoxLayout>(*frame_size);
    auto* size_caption = new QLabel(QStringLiteral("Resize:"), frame_size);
    place(*size_layout, *size_caption, {});
    size_box = new QComboBox(frame_size);
    size_box->setAccessibleName(QStringLiteral("Resize"));
    size_box->addItem(QStringLiteral("Original size"), 0);
    for (const int edge : {4096, 3840, 2560, 2048, 1920, 1600, 1280}) {
        size_box->addItem(QStringLiteral("%1 pixels").arg(edge), edge);
    }
    size_caption->setBuddy(size_box);
    bind_choice(max_size, *size_box);
    place(*size_layout, *size_box, {8, 0, 0, 0});
    auto* srgb_box = new QCheckBox(QStringLiteral("Convert colours to sRGB (for the web)"), frame_size);
    bind_checked(srgb, *srgb_box);
    place(*size_layout, *srgb_box, {12, 0, 0, 0});
    size_layout->addStretch(1);

    auto* delete_box = new QCheckBox(QStringLiteral("Delete original HEIC files after a successful conversion"), root);
    bind_checked(delete_originals, *delete_box);
    place(*layout, *delete_box, {10, 0, 10, 0}, Qt::AlignLeft);

    convert_button = new QPushButton(QStringLiteral("Convert"), root);
    press_with_enter(*convert_button);
    QObject::connect(convert_button, &QPushButton::clicked, root, [this] { start_conversion(); });
    place(*layout, *convert_button, {0, 10, 0, 10}, Qt::AlignHCenter);

    // A plain bar with no percentage beside it; it shows nothing until a run sets its range.
    progress = new QProgressBar(root);
    progress->setTextVisible(false);
    progress->setAccessibleName(QStringLiteral("Conversion progress"));
    place(*layout, *progress, {10, 0, 10, 0});

    // The only control that takes spare height.
    log = new LogView(root);
    log->setAccessibleName(QStringLiteral("Conversion log"));
    place(*layout, *log, {10, 6, 10, 10}, {}, 1);

    // A folder dragged from a file manager: onto the output folder's row, it
    // is the custom output folder (and selects "Choose a folder...", which
    // the row's disabled entry shows is needed); anywhere else, the source
    // folder. Drags go to the control under the pointer and up to its
    // parents until one takes them. The entries are named too, since they
    // would take the drag's text, a file:// URL, as typed text.
    const auto set_source = [this](const QString& folder) { source_folder.set(folder); };
    for (QWidget* target : {root, static_cast<QWidget*>(source_entry)}) {
        accept_folder_drops(*target, set_source);
    }
    const auto set_custom = [this](const QString& folder) {
        output_mode.set(QStringLiteral("custom"));
        custom_output.set(folder);
    };
    for (QWidget* target : {static_cast<QWidget*>(custom_row), static_cast<QWidget*>(custom_entry)}) {
        accept_folder_drops(*target, set_custom);
    }
}

void HeicToJpgApp::_toggle_custom_output()
{
    const bool custom = output_mode.get() == QLatin1String("custom");
    custom_entry->setEnabled(custom);
    custom_button->setEnabled(custom);
}

void HeicToJpgApp::pick_source()
{
    const QString folder = dialogs.choose_folder(root, QStringLiteral("Select folder with HEIC files"));
    if (!folder.isEmpty()) {
        source_folder.set(folder);
    }
}

void HeicToJpgApp::pick_output()
{
    const QString folder = dialogs.choose_folder(root, QStringLiteral("Select output folder"));
    if (!folder.isEmpty()) {
        custom_output.set(folder);
    }
}

void HeicToJpgApp::log_line(const QString& text)
{
    // Inserting at the end through a cursor of our own leaves the user's
    // selection alone, and unlike appendPlainText it keeps an empty first line.
    // Programmatic edits work while the log is read-only, so it stays that way.
    QTextCursor end(log->document());
    end.movePosition(QTextCursor::End);
    end.insertText(text + QLatin1Char('\n'));
    QScrollBar* bar = log->verticalScrollBar();
    bar->setValue(bar->maximum());
}

QString HeicToJpgApp::resolve_output_folder(const QString& source) const
{
    const QString mode = output_mode.get();
    if (mode == QLatin1String("same")) {
        return source;
    }
    if (mode == QLatin1String("subfolder")) {
        return to_qstring(to_path(source) / "JPG");
    }
    return custom_output.get();
}

void HeicToJpgApp::start_conversion()
{
    // Blanks around a typed path are trimmed; but a folder chosen in the
    // dialog may itself end in a blank, and then the text as it stands is
    // the folder meant (not a trimmed namesake beside it). The command line
    // follows the same rule.
    const auto source_path = conversion::existing_source_folder(to_path_text(source_folder.get()));
    if (!source_path) {
        dialogs.show_error(root, QStringLiteral("Invalid folder"),
                           QStringLiteral("Please choose a valid source folder."));
        return;
    }
    const QString source = to_qstring(*source_path);
    const QString output_folder = resolve_output_folder(source);
    if (output_folder.isEmpty()) {
        dialogs.show_error(root, QStringLiteral("Invalid folder"), QStringLiteral("Please choose an output folder."));
        return;
    }

    std::vector<std::filesystem::path> files;
    try {
        files = conversion::find_heic_files(to_path(source));
    } catch (const std::filesystem::filesystem_error& error) {
        // The folder went away or became unreadable after the check above.
        dialogs.show_error(root, QStringLiteral("Invalid folder"),
                           QString::fromUtf8(conversion::system_message("cannot read", error.path1(), error.code())));
        return;
    }
    if (files.empty()) {
        dialogs.show_info(root, QStringLiteral("No files found"),
                          QStringLiteral("No .heic/.heif files were found in that folder."));
        return;
    }

    convert_button->setEnabled(false);
    log->clear();
    progress->setRange(0, static_cast<int>(files.size()));
    progress->setValue(0);
    // The settings are taken here, as they stand at the press, so that a
    // slider moved a moment later cannot reach this run.
    const conversion::RunSettings settings{
        quality.get(), delete_originals.get(), true, {.max_size = max_size.get(), .srgb = srgb.get()}};
    try {
        run.start(std::move(files), to_path(output_folder), settings);
    } catch (const std::system_error& error) {
        convert_button->setEnabled(true);
        dialogs.show_error(root, QStringLiteral("Cannot start the conversion"),
                           QStringLiteral("No thread could be started for the conversion: ") +
                               QString::fromUtf8(error.what()));
    }
}

void HeicToJpgApp::run_conversion(const std::vector<std::filesystem::path>& files,
                                  const std::filesystem::path& output_folder, conversion::RunSettings settings,
                                  const std::stop_token& stop)
{
    run.run(files, output_folder, settings, stop);
}

void HeicToJpgApp::finish_conversion(int converted, int failed, const QString& output_folder)
{
    convert_button->setEnabled(true);
    const QString summary = QString::fromUtf8(conversion::run_summary(converted, failed, output_folder.toStdString()));
    log_line(summary);
    dialogs.show_info(root, QStringLiteral("Conversion complete"), summary);
}

void HeicToJpgApp::_report_output_folder_failure(const QString& message)
{
    // Nothing was converted: back to idle, saying why.
    convert_button->setEnabled(true);
    log_line(message);
    dialogs.show_error(root, QStringLiteral("Invalid folder"), message);
}

int HeicToJpgApp::exec()
{
    const int status = QApplication::exec();
    // The window is closed, but a run may be in the middle of a photo that
    // takes seconds to decode, and the destructor will wait for it. Ask it to
    // stop now, and take the window off the screen now: the window system
    // learns that the window is hidden only when the program next talks to it.
    run.request_stop();
    root->hide();
    QGuiApplication::sync();
    return status;
}

}  // namespace window
