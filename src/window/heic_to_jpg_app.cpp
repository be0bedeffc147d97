#include "window/heic_to_jpg_app.h"

#include <filesystem>
#include <system_error>
#include <utility>

#include <QApplication>
#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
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
#include "conversion/run_plan.h"
#include "window/bindings.h"
#include "window/folder_drops.h"
#include "window/log_view.h"
#include "window/paths.h"
#include "window/run_list.h"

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

// The button at the right end of an entry's row, which runs `action`.
// `accessible_name` says what it is for where its text alone does not.
template <class Action>
QPushButton* row_button(QBoxLayout& row_layout, QWidget& row, const QString& text, const QString& accessible_name,
                        QObject* context, Action action)
{
    auto* button = new QPushButton(text, &row);
    button->setAccessibleName(accessible_name);
    press_with_enter(*button);
    QObject::connect(button, &QPushButton::clicked, context, action);
    place(row_layout, *button, {6, 0, 0, 0});
    return button;
}

}  // namespace

HeicToJpgApp::HeicToJpgApp(QWidget& top_level, Dialogs chosen_dialogs)
    : root(&top_level), dialogs(std::move(chosen_dialogs)), announcer(platform_desktop_shell(top_level)),
      run({
          .log_line = [this](const QString& text) { log_line(text); },
          .file_done =
              [this] {
                  progress->setValue(progress->value() + 1);
                  announcer.file_done(progress->value());
              },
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
    source_caption_ = new QLabel(QStringLiteral("Folder with HEIC files:"), frame_src);
    place(*src_layout, *source_caption_, {}, Qt::AlignLeft);

    auto* row = plain_frame(*frame_src, "row");
    source_row_ = row;
    place(*src_layout, *row, {0, 4, 0, 0});
    auto* row_layout = bare_layout<QHBoxLayout>(*row);
    auto* source_entry = new QLineEdit(row);
    source_entry->setAccessibleName(QStringLiteral("Folder with HEIC files"));
    bind_text(source_folder, *source_entry);
    place(*row_layout, *source_entry, {}, {}, 1);
    // Both buttons read "Browse..."; a screen reader says which folder each one is for.
    row_button(*row_layout, *row, QStringLiteral("Browse..."), QStringLiteral("Browse for the folder with HEIC files"),
               root, [this] { pick_source(); });
    // A folder chosen or dropped while the run's list shows replaces the list.
    source_folder.observe([this] {
        if (_in_list_mode())
            clear_run_list();
    });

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
    custom_button = row_button(*custom_layout, *custom_row, QStringLiteral("Browse..."),
                               QStringLiteral("Browse for the output folder"), root, [this] { pick_output(); });
    custom_button->setEnabled(false);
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

void HeicToJpgApp::open_paths(const QStringList& paths)
{
    QStringList missing;
    for (const QString& path : paths) {
        std::error_code error;
        if (std::filesystem::exists(to_path(path), error)) {
            // A path given twice (two starts for one file) is converted once.
            if (!given_paths_.contains(path))
                given_paths_ << path;
            continue;
        }
        if (!error)
            error = std::make_error_code(std::errc::no_such_file_or_directory);
        missing << QString::fromUtf8(conversion::system_message("Cannot read", to_path(path), error));
    }
    if (!missing.isEmpty())
        dialogs.show_error(root, QStringLiteral("Not found"), missing.join(QLatin1Char('\n')));
    if (given_paths_.isEmpty())
        return;
    std::error_code error;
    if (given_paths_.size() == 1 && std::filesystem::is_directory(to_path(given_paths_.front()), error)) {
        source_folder.set(given_paths_.front());
        return;
    }
    _show_run_list();
}

void HeicToJpgApp::clear_run_list()
{
    given_paths_.clear();
    if (!list_row_)
        return;
    list_row_->hide();
    source_row_->show();
    source_caption_->setText(QStringLiteral("Folder with HEIC files:"));
}

bool HeicToJpgApp::_in_list_mode() const
{
    return list_row_ && !list_row_->isHidden();
}

void HeicToJpgApp::_show_run_list()
{
    if (!list_row_) {
        // Below the source folder's row, in the same frame, as wide.
        auto* frame_src = source_row_->parentWidget();
        list_row_ = plain_frame(*frame_src, "list_row");
        place(*static_cast<QBoxLayout*>(frame_src->layout()), *list_row_, {0, 4, 0, 0});
        auto* list_layout = bare_layout<QHBoxLayout>(*list_row_);
        list_entry_ = new QLineEdit(list_row_);
        list_entry_->setReadOnly(true);
        list_entry_->setAccessibleName(QStringLiteral("Photos to convert"));
        place(*list_layout, *list_entry_, {}, {}, 1);
        row_button(*list_layout, *list_row_, QStringLiteral("Choose a folder instead"),
                   QStringLiteral("Clear the list and choose a folder instead"), root, [this] { clear_run_list(); });
    }
    const bool had_focus = source_row_->isAncestorOf(QApplication::focusWidget());
    source_row_->hide();
    list_row_->show();
    source_caption_->setText(QStringLiteral("Photos to convert:"));
    list_entry_->setText(describe_run_list(given_paths_));
    list_entry_->setCursorPosition(0);
    QStringList shown;
    for (const QString& path : given_paths_)
        shown << QDir::toNativeSeparators(path);
    list_entry_->setToolTip(shown.join(QLatin1Char('\n')));
    if (had_focus)
        list_entry_->setFocus();
}

void HeicToJpgApp::start_conversion()
{
    if (_in_list_mode()) {
        _start_list_conversion();
        return;
    }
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

    _begin_run(static_cast<int>(files.size()), [&](conversion::RunSettings settings) {
        run.start(std::move(files), to_path(output_folder), settings);
    });
}

void HeicToJpgApp::_start_list_conversion()
{
    conversion::PlanRequest request;
    for (const QString& path : given_paths_)
        request.paths.push_back(to_path_text(path));
    const QString mode = output_mode.get();
    request.output_mode = mode == QLatin1String("same")        ? conversion::OutputMode::same
                          : mode == QLatin1String("subfolder") ? conversion::OutputMode::subfolder
                                                               : conversion::OutputMode::custom;
    request.output = to_path_text(custom_output.get());
    if (request.output_mode == conversion::OutputMode::custom && request.output.empty()) {
        dialogs.show_error(root, QStringLiteral("Invalid folder"), QStringLiteral("Please choose an output folder."));
        return;
    }
    conversion::Plan plan;
    try {
        plan = conversion::plan_run(request);
    } catch (const conversion::PlanRefused& refused) {
        // A photo or folder of the list went away or became unreadable.
        dialogs.show_error(root, QStringLiteral("Not found"), QString::fromUtf8(refused.what()));
        return;
    }
    if (plan.photos.empty()) {
        dialogs.show_info(root, QStringLiteral("No files found"),
                          QStringLiteral("No .heic/.heif files were found in those folders."));
        return;
    }
    const QString saved_to = QString::fromUtf8(conversion::saved_to(request, plan));
    _begin_run(static_cast<int>(plan.photos.size()),
               [&](conversion::RunSettings settings) { run.start(std::move(plan), saved_to, settings); });
}

void HeicToJpgApp::_begin_run(int files, const std::function<void(conversion::RunSettings)>& start)
{
    convert_button->setEnabled(false);
    log->clear();
    progress->setRange(0, files);
    progress->setValue(0);
    announcer.run_started(files);
    // The settings are taken here, as they stand at the press, so that a
    // slider moved a moment later cannot reach this run.
    const conversion::RunSettings settings{
        quality.get(), delete_originals.get(), true, {.max_size = max_size.get(), .srgb = srgb.get()}};
    try {
        start(settings);
    } catch (const std::system_error& error) {
        convert_button->setEnabled(true);
        announcer.run_abandoned();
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
    announcer.run_finished(converted, failed, output_folder, root->isActiveWindow());
    dialogs.show_info(root, QStringLiteral("Conversion complete"), summary);
}

void HeicToJpgApp::_report_output_folder_failure(const QString& message)
{
    // Nothing was converted: back to idle, saying why.
    convert_button->setEnabled(true);
    announcer.run_abandoned();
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
