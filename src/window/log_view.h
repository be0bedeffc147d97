#pragma once

#include <QPlainTextEdit>

namespace window {

// The run's log: a read-only plain text area without scroll bars whose
// preferred height is that of a fixed number of text lines. It may shrink below
// that when the window is small, down to one line.
class LogView : public QPlainTextEdit {
public:
    static constexpr int preferred_lines = 8;

    explicit LogView(QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

private:
    int height_for_lines(int lines) const;
};

}  // namespace window
