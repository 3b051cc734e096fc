#pragma once

#include "Platform/AppMetadata.h"
#include "Views/ViewWidgets.h"

#include <QIcon>
#include <QString>

class QLabel;

namespace tarnwhistle {

// The application's icon for the About panel: the icon theme's "com.tarnwhistle.app" when the
// desktop has one installed, else the image in `iconFile` (SVG or PNG), else none.
QIcon aboutPanelIcon(const QString& iconFile);

// The About panel: the icon, the name and the version line over an OK button, sized to show its
// title whole. One panel serves every request; asking again while it is open brings it to the
// front.
class AboutPanel final : public FittedDialog {
    Q_OBJECT

public:
    AboutPanel(const AppMetadata& metadata, const QIcon& icon, QWidget* parent = nullptr);

    // Shows the panel and brings it in front of the other windows.
    void present();

    QString nameText() const;
    QString versionText() const;
    bool showsIcon() const;

private:
    QLabel* m_iconLabel = nullptr;
    QLabel* m_nameLabel = nullptr;
    QLabel* m_versionLabel = nullptr;
};

} // namespace tarnwhistle
