/*
 * Finds an icon for the application and shows it in a dialog with the name, the version line and
 * an OK button. The icon is chosen outside the dialog and passed in, and a null one leaves its
 * label hidden. The constructor settles which labels are visible, and the reading methods at the
 * end report that state.
 */
#include "AboutPanel.h"

#include "Views/DevicePixelRatio.h"

#include <QDialogButtonBox>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace tarnwhistle {

namespace {

// In device-independent pixels: on a screen with a ratio of 2 the panel asks for a pixmap of 128
// by 128.
constexpr int iconSize = 64;

} // namespace

QIcon aboutPanelIcon(const QString& iconFile)
{
    const QIcon themed = QIcon::fromTheme(QStringLiteral("com.tarnwhistle.app"));
    if (!themed.isNull()) {
        return themed;
    }
    // A missing file and a directory both fail this test and give a null icon.
    if (iconFile.isEmpty() || !QFileInfo(iconFile).isFile()) {
        return {};
    }
    // A file that holds no image gives an icon without a pixmap; that is no icon either.
    const QIcon fromFile(iconFile);
    if (fromFile.pixmap(iconSize, iconSize).isNull()) {
        return {};
    }
    return fromFile;
}

AboutPanel::AboutPanel(const AppMetadata& metadata, const QIcon& icon, QWidget* parent)
    : FittedDialog(parent)
    , m_iconLabel(new QLabel(this))
    , m_nameLabel(new QLabel(metadata.displayName, this))
    , m_versionLabel(new QLabel(aboutVersionText(metadata), this))
{
    setWindowTitle(QStringLiteral("About ") + metadata.displayName);
    if (!icon.isNull()) {
        setWindowIcon(icon);
        QLabel* label = m_iconLabel;
        // The function can run again after the constructor has returned, so it holds its own copy
        // of the icon instead of the reference passed in.
        redrawAtDevicePixelRatio(label, [label, icon] {
            label->setPixmap(icon.pixmap(QSize(iconSize, iconSize), label->devicePixelRatioF()));
        });
    }
    m_iconLabel->setVisible(!icon.isNull());
    m_iconLabel->setAlignment(Qt::AlignCenter);

    QFont nameFont = m_nameLabel->font();
    nameFont.setBold(true);
    nameFont.setPointSizeF(nameFont.pointSizeF() * 1.3);
    m_nameLabel->setFont(nameFont);
    m_nameLabel->setAlignment(Qt::AlignCenter);

    m_versionLabel->setAlignment(Qt::AlignCenter);
    m_versionLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // An explicit setVisible(true) clears the label's hidden flag even before the panel is shown;
    // versionText() relies on that.
    m_versionLabel->setVisible(!m_versionLabel->text().isEmpty());

    auto* buttons = new QDialogButtonBox(this);
    QPushButton* ok = textOnlyButton(QStringLiteral("OK"), QStringLiteral("aboutOKButton"), buttons);
    ok->setDefault(true);
    buttons->addButton(ok, QDialogButtonBox::AcceptRole);
    buttons->setCenterButtons(true);
    // The accept role makes a click on OK emit accepted(), and accept() then hides the panel.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);

    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(6);
    layout->addWidget(m_iconLabel);
    layout->addWidget(m_nameLabel);
    layout->addWidget(m_versionLabel);
    layout->addSpacing(12);
    layout->addWidget(buttons);
}

void AboutPanel::present()
{
    // Does nothing to a panel already open; the next two calls then bring it forward.
    show();
    raise();
    activateWindow();
}

QString AboutPanel::nameText() const
{
    return m_nameLabel->text();
}

QString AboutPanel::versionText() const
{
    // isHidden() tells of the label itself, whereas isVisible() would be false whenever the panel
    // is closed.
    return m_versionLabel->isHidden() ? QString() : m_versionLabel->text();
}

bool AboutPanel::showsIcon() const
{
    return !m_iconLabel->isHidden() && !m_iconLabel->pixmap().isNull();
}

} // namespace tarnwhistle
