#pragma once

#include <QString>
#include <QStringList>

namespace window {

// The key under which Qt lists its Windows Vista style, found among `style_keys`
// whatever its letter case; empty when it is not there.
QString vista_style_key(const QStringList& style_keys);

// Switches the application to the Vista style where this Qt offers it (on
// Windows); elsewhere the default style stays, silently. Call after the
// QApplication exists and before any control is created.
void use_vista_style_if_available();

}  // namespace window
