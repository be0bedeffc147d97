#include "window/theme.h"

#include <QApplication>
#include <QStyleFactory>

namespace window {

QString vista_style_key(const QStringList& style_keys)
{
    for (const QString& key : style_keys) {
        if (key.compare(QLatin1String("windowsvista"), Qt::CaseInsensitive) == 0) {
            return key;
        }
    }
    return {};
}

void use_vista_style_if_available()
{
    const QString key = vista_style_key(QStyleFactory::keys());
    if (!key.isEmpty()) {
        // A null result leaves the current style in force, which is all we want then.
        QApplication::setStyle(key);
    }
}

}  // namespace window
