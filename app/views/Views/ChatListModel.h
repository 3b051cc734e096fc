#pragma once

#include "Model/SettingsModel.h"
#include "Views/KeyedTableModel.h"
#include "Views/ListOrder.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QSortFilterProxyModel>
#include <QString>

#include <functional>
#include <initializer_list>
#include <optional>
#include <utility>

namespace tarnwhistle {

// The saved choices of a list by channel or space id (`Selection::id()`), the first one of each
// id, looked up once per list instead of once per row.
template <typename Selection> class FirstSelectionByID {
public:
    explicit FirstSelectionByID(const QList<Selection>& selections)
    {
        m_byID.reserve(selections.size());
        // From the end: of equal ids the first one counts, and insert() keeps the last it is given.
        for (auto selection = selections.crbegin(); selection != selections.crend(); ++selection) {
            m_byID.insert(selection->id(), *selection);
        }
    }

    std::optional<Selection> value(const QString& id) const
    {
        const auto found = m_byID.constFind(id);
        return found == m_byID.cend() ? std::nullopt : std::optional<Selection>(*found);
    }

private:
    QHash<QString, Selection> m_byID;
};

// What the Slack channel list and the Google Chat space list have in common: one checkable row per
// channel or space, keyed by its id, shown by its name; the check is whether it is monitored (as
// `Item::isMonitored()` says). Edits go to the settings at once, after which the row shows what the
// settings stored.
template <typename Item> class ChatListModel : public KeyedTableModel<QString, Item> {
public:
    using Base = KeyedTableModel<QString, Item>;

    ChatListModel(typename Base::KeyOf keyOf, SettingsModel& settings, QObject* parent)
        : Base(std::move(keyOf), parent)
        , m_settings(&settings)
    {
    }

    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override
    {
        if (!isListedRow(index)) {
            return {};
        }
        const Item& item = this->itemAt(index.row());
        switch (role) {
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole:
            return shownName(item);
        case Qt::CheckStateRole:
            return item.isMonitored() ? Qt::Checked : Qt::Unchecked;
        default:
            return roleData(item, role);
        }
    }

    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override
    {
        if (!canEdit(index) || !store(this->itemAt(index.row()), value, role)) {
            return false;
        }
        showSaved(index.row());
        return true;
    }

    Qt::ItemFlags flags(const QModelIndex& index) const override
    {
        if (!index.isValid()) {
            return Qt::NoItemFlags;
        }
        Qt::ItemFlags result = Qt::ItemIsEnabled | Qt::ItemNeverHasChildren;
        if (isCheckable(this->itemAt(index.row()))) {
            result |= Qt::ItemIsUserCheckable;
        }
        return result;
    }

protected:
    // What the row is called, on screen and to a screen reader.
    virtual QString shownName(const Item& item) const = 0;
    // What the list's own roles hold for `item`.
    virtual QVariant roleData(const Item& item, int role) const = 0;
    // Whether the user may check the row.
    virtual bool isCheckable(const Item& item) const
    {
        Q_UNUSED(item);
        return true;
    }
    // Hands an edit of `item` under `role` to the settings; false when nothing was handed on.
    virtual bool store(const Item& item, const QVariant& value, int role) = 0;
    // Shows the choice the settings saved for the entry of `row`.
    virtual void showSaved(int row) = 0;

    // A row of this list.
    bool isListedRow(const QModelIndex& index) const
    {
        using Check = QAbstractItemModel::CheckIndexOption;
        return this->checkIndex(index, Check::IndexIsValid | Check::ParentIsInvalid);
    }
    // A row of this list while the settings are there: only then does an edit go on.
    bool canEdit(const QModelIndex& index) const { return m_settings && isListedRow(index); }

    // The standard role names and the list's own.
    QHash<int, QByteArray> roleNamesWith(std::initializer_list<std::pair<int, QByteArray>> own) const
    {
        QHash<int, QByteArray> names = Base::roleNames();
        for (const auto& [role, name] : own) {
            names.insert(role, name);
        }
        return names;
    }

    // The settings may have taken an edit, changed it or refused it: `row` shows `saved`, what they
    // stored.
    void showSavedItem(int row, const Item& saved)
    {
        if (!this->replaceItem(row, saved)) {
            // Nothing was stored: a view that shows the edit already shows the stored state again.
            const QModelIndex unchanged = this->index(row, 0);
            emit this->dataChanged(unchanged, unchanged);
        }
    }

    QPointer<SettingsModel> m_settings;
};

// A chat list as its pane shows it: monitored rows first, then by the shown name in the user's
// language; rows alike in both keep the order of the list. Subclasses say which rows the search
// keeps.
class MonitoredFirstFilterModel : public QSortFilterProxyModel {
    Q_OBJECT

public:
    explicit MonitoredFirstFilterModel(QObject* parent = nullptr);

protected:
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;

private:
    MonitoredFirstOrder m_order;
};

} // namespace tarnwhistle
