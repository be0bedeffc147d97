#include "window/log_view.h"

#include <cmath>

#include <QFontMetricsF>

namespace window {

LogView::LogView(QWidget* parent) : QPlainTextEdit(parent)
{
    setReadOnly(true);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

QSize LogView::sizeHint() const
{
    return {QPlainTextEdit::sizeHint().width(), height_for_lines(preferred_lines)};
}

QSize LogView::minimumSizeHint() const
{
    return {QPlainTextEdit::minimumSizeHint().width(), height_for_lines(1)};
}

int LogView::height_for_lines(int lines) const
{
    // The text sits inside the frame and the document's own margin on both
    // sides. Each line takes its font's spacing rounded up to whole pixels,
    // as the plain text layout places them: a font of a fractional size (8.25
    // points on Windows) would otherwise leave the last line cut.
    const double margin = document()->documentMargin();
    const int line = static_cast<int>(std::ceil(QFontMetricsF(font()).lineSpacing()));
    return lines * line + static_cast<int>(std::ceil(2 * margin)) + 2 * frameWidth();
}

}  // namespace window
