#pragma once

#include <functional>

#include <QString>

class QWidget;

namespace window {

// The modal boxes and choosers that the window opens. Tests replace the members
// so that nothing blocks on a modal dialog; the program keeps the defaults.
struct Dialogs {
    using ChooseFolder = std::function<QString(QWidget* parent, const QString& title)>;
    using ShowMessage = std::function<void(QWidget* parent, const QString& title, const QString& text)>;

    // The chosen folder's path as the chooser gives it; empty when cancelled.
    static QString choose_folder_in_dialog(QWidget* parent, const QString& title);
    static void show_error_box(QWidget* parent, const QString& title, const QString& text);
    static void show_info_box(QWidget* parent, const QString& title, const QString& text);

    ChooseFolder choose_folder = choose_folder_in_dialog;
    ShowMessage show_error = show_error_box;
    ShowMessage show_info = show_info_box;
};

}  // namespace window
