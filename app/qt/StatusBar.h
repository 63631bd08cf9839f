#pragma once

#include <QWidget>

#include <string>

namespace vandrel {

// A status bar with one text across its width. A tab in the text splits it:
// what comes before the first tab stands at the left, what follows it is
// centred, and what follows a second tab stands at the right.
class TStatusBar : public QWidget {
    Q_OBJECT

public:
    explicit TStatusBar(QWidget* parent);

    const std::string& SimpleText() const { return text_; }
    // The text, shown at the next paint, and the name screen readers read.
    void SetSimpleText(const std::string& text);
    // The text alone; the name follows at the next SetSimpleText.
    void KeepSimpleText(const std::string& text);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::string text_;
};

} // namespace vandrel
