#include "window/log_view.h"

#include <cmath>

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
    // The text sits inside the frame and the document's own margin on both sides.
    const double margin = document()->documentMargin();
    return lines * fontMetrics().lineSpacing() + static_cast<int>(std::ceil(2 * margin)) + 2 * frameWidth();
}

}  // namespace window
