#pragma once

#include <QCollator>
#include <QLocale>
#include <QString>

namespace tarnwhistle {

// The order of the source lists: monitored entries first, then by name ascending, ignoring case in
// the user's locale. Made once for a pass over a list; the collator is not made per comparison.
class MonitoredFirstOrder {
public:
    MonitoredFirstOrder()
        : m_collator(QLocale())
    {
        m_collator.setCaseSensitivity(Qt::CaseInsensitive);
    }

    bool isBefore(
        bool leftMonitored, const QString& leftName, bool rightMonitored, const QString& rightName) const
    {
        if (leftMonitored != rightMonitored) {
            return leftMonitored;
        }
        return m_collator.compare(leftName, rightName) < 0;
    }

private:
    QCollator m_collator;
};

} // namespace tarnwhistle
