#pragma once

#include <QCheckBox>
#include <QLabel>
#include <QString>
#include <QStringList>

class QFont;

namespace tarnwhistle {

// Labels and checkboxes that fit a text to the room they are given instead of widening their row:
// cut with an ellipsis where the room ends, or wrapped into a capped number of lines.

// One line of plain text that ends in an ellipsis where its space ends instead of widening its
// row; line breaks show as spaces. `text()` is what shows, `fullText()` the whole text, which is
// also the "fullText" property and what a screen reader reads.
class ElidedLabel : public QLabel {
    Q_OBJECT

public:
    explicit ElidedLabel(QWidget* parent = nullptr);

    void setFullText(const QString& text);
    const QString& fullText() const { return m_full; }

    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void elide();

    QString m_full;
};

// Plain text wrapped at word boundaries (or anywhere in a word too long for a line) into at most
// `maximumLines` lines, each of which it has the room for: a text that needs more ends its last
// line in an ellipsis, never in a cut line or a cut character. Line breaks in the text begin new
// lines. `text()` is what shows, `fullText()` the whole text, which is also the "fullText"
// property and what a screen reader reads. It takes the width its row gives and asks for the
// height of the lines it shows at that width.
class LineCappedLabel : public QLabel {
    Q_OBJECT

public:
    explicit LineCappedLabel(int maximumLines, QWidget* parent = nullptr);

    void setFullText(const QString& text);
    const QString& fullText() const { return m_full; }

    // The lines `text` shows as within `width` pixels in `font`, at most `maximumLines` of them.
    static QStringList cappedLines(const QString& text, const QFont& font, int width, int maximumLines);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void wrap();
    int heightForLines(qsizetype lines) const;

    int m_maximumLines;
    QString m_full;
};

// A checkbox whose one-line label is cut where its space ends, with "…" for what is left out,
// instead of widening its row. `text()` stays whole: it is what a screen reader reads and the
// width the checkbox asks for when there is room. The label holds no shortcut mark (a literal "&"
// is written "&&").
class ElidedCheckBox : public QCheckBox {
    Q_OBJECT

public:
    explicit ElidedCheckBox(Qt::TextElideMode mode, QWidget* parent = nullptr);

    // What the label shows at the checkbox's present width.
    QString shownText() const;

    // Room for the box and an ellipsis: a narrow row takes the label's width first.
    QSize minimumSizeHint() const override;

protected:
    void initStyleOption(QStyleOptionButton* option) const override;

private:
    Qt::TextElideMode m_mode;
};

} // namespace tarnwhistle
