/*
 * Default dialogs built on Qt's static calls, each of which blocks its caller in a modal event
 * loop until the user closes the box or chooser.
 */
#include "window/dialogs.h"

#include <QFileDialog>
#include <QMessageBox>

namespace window {

QString Dialogs::choose_folder_in_dialog(QWidget* parent, const QString& title)
{
    return QFileDialog::getExistingDirectory(parent, title);
}

void Dialogs::show_error_box(QWidget* parent, const QString& title, const QString& text)
{
    QMessageBox::critical(parent, title, text);
}

void Dialogs::show_info_box(QWidget* parent, const QString& title, const QString& text)
{
    QMessageBox::information(parent, title, text);
}

}  // namespace window
