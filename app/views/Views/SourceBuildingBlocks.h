#pragma once

#include "Models/NotificationSource.h"
#include "Views/HoverAffordance.h"

#include <QLabel>
#include <QPixmap>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <optional>

class QLineEdit;
class QToolButton;

namespace tarnwhistle {

// The small pieces the settings window's source sidebar, source panes and General tab share: the
// source logos and their headers, the help icon beside a label, and the disclosure groups whose
// whole header line opens and closes them.

// The logo file of a source among the application's resources: GitHub has one for each
// appearance, the others one for both.
QString logoResourceName(NotificationSource source, bool darkScheme);
QString logoResourceExtension(NotificationSource source);
// The one-colour symbol a source shows while its logo file is missing or unreadable.
QString fallbackSymbolName(NotificationSource source);

// The source's logo at 20 × 20, in its own colours, read from its file each time (so a changed
// appearance picks the other GitHub file); nothing when the file is missing or no image.
std::optional<QPixmap> logoImage(NotificationSource source, bool darkScheme);
// The same, looking only in `directories`.
std::optional<QPixmap> logoImage(NotificationSource source, bool darkScheme, const QStringList& directories);
// The logo `points` × `points`, drawn for `devicePixelRatio`: as sharp as the screen it is shown on
// allows.
std::optional<QPixmap> logoImage(
    NotificationSource source, bool darkScheme, int points, qreal devicePixelRatio);
std::optional<QPixmap> logoImage(NotificationSource source, bool darkScheme, int points,
    qreal devicePixelRatio, const QStringList& directories);

// A source's logo scaled to fit `size` × `size`, or its symbol in the secondary colour when the
// logo is missing. Drawn anew on every paint, so it follows a switch between light and dark.
class SourceBrandIcon : public QWidget {
    Q_OBJECT

public:
    SourceBrandIcon(NotificationSource source, int size, QWidget* parent = nullptr);

    NotificationSource source() const { return m_source; }
    // Whether the last paint found the logo file (false before the first paint).
    bool drewLogo() const { return m_drewLogo; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    NotificationSource m_source;
    bool m_drewLogo = false;
};

// The first block of each source pane: the source's logo at 24 × 24 and its name as a title.
class SourceDetailHeader : public QWidget {
    Q_OBJECT

public:
    explicit SourceDetailHeader(NotificationSource source, QWidget* parent = nullptr);

    NotificationSource source() const { return m_source; }

private:
    NotificationSource m_source;
};

// An "info.circle" after a label whose tooltip explains the setting, word for word as given.
class InfoHelpIcon : public QLabel {
    Q_OBJECT

public:
    explicit InfoHelpIcon(const QString& text, QWidget* parent = nullptr);

    const QString& helpText() const { return m_text; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void updateSymbol();

    QString m_text;
};

// A settings text field under its visible title. The title is the field's buddy, so it names the
// field to a screen reader too. Every such field shows its text in the application's font, so the
// fields of all panes look alike whatever their containers set.
struct TitledTextField {
    QWidget* block = nullptr;
    QLabel* title = nullptr;
    QLineEdit* field = nullptr;
};
TitledTextField titledTextField(const QString& title, const QString& objectName, QWidget* parent);

// A disclosure group's header line: the title and the empty space after it, with the hover
// highlight and pointing hand, all of it one target that flips the group.
class DisclosureHeaderLabel : public HoverAffordanceFrame {
    Q_OBJECT

public:
    explicit DisclosureHeaderLabel(const QString& title, QWidget* parent = nullptr);

    QString title() const;
    bool isExpanded() const { return m_expanded; }
    void setExpanded(bool expanded);

signals:
    // The user clicked the line: the caller's flag becomes `expanded`.
    void toggled(bool expanded);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QLabel* m_title = nullptr;
    bool m_expanded = false;
    bool m_pressed = false;
};

// A disclosure group whose whole header line (DisclosureHeaderLabel with the hover affordance)
// toggles it; collapsed at first. The content stays alive while hidden, so what the user typed
// into it survives closing and opening the group.
class DisclosureGroup : public QWidget {
    Q_OBJECT

public:
    DisclosureGroup(const QString& title, QWidget* content, QWidget* parent = nullptr);

    bool isExpanded() const { return m_expanded; }
    void setExpanded(bool expanded);
    QWidget* content() const { return m_content; }
    DisclosureHeaderLabel* header() const { return m_header; }

signals:
    void expandedChanged(bool expanded);

private:
    void updateIndicator();

    QToolButton* m_indicator = nullptr;
    DisclosureHeaderLabel* m_header = nullptr;
    QWidget* m_content = nullptr;
    bool m_expanded = false;
};

} // namespace tarnwhistle
