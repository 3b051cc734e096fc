/*
 * Shows one repository as a rounded card: a title row at all times, and below it the branch globs
 * and environment controls once the repository has been monitored. Data comes in as one inputs
 * value through the constructor or setInputs, and apply copies it into the widgets. A user's edit
 * goes the other way, out through the callbacks in the row's actions, and never writes to the
 * inputs; the row shows the result when new inputs arrive. Checkboxes flip before that answer is
 * known, so their handlers queue another apply, which brings the box back in line with the inputs.
 * The detail widgets are made on demand and stay null until then, so code that touches them has to
 * check m_details first.
 */
#include "Views/RepositoryRow.h"

#include "Foundation/WebURL.h"
#include "Views/HoverAffordance.h"
#include "Views/RepositoryRowRules.h"
#include "Views/StoredTextField.h"
#include "Views/Symbols.h"
#include "Views/ViewStyle.h"
#include "Views/ViewWidgets.h"

#include <QCheckBox>
#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <variant>

namespace tarnwhistle {

using ViewStyle::TextStyle;

namespace {

constexpr int rowPadding = 10;
constexpr int rowSpacing = 8;
constexpr int detailSpacing = 6;
constexpr int headerSpacing = 8;
// The least width a column is counted with; a grid narrower than this still gets one column.
constexpr int gridMinimumColumnWidth = 120;
constexpr int gridSpacing = 6;
constexpr int smallIconSize = 14;

QLabel* captionLabel(const QString& text, QWidget* parent, TextStyle style = TextStyle::caption,
    std::optional<QFont::Weight> weight = std::nullopt)
{
    QLabel* label = makeLabel(text, QString(), style, parent, weight);
    setSecondaryTextColor(label);
    return label;
}

void makeSmall(QWidget* control)
{
    control->setFont(ViewStyle::font(control->font(), TextStyle::subheadline));
}

// A name from GitHub as a button's text: an "&" stays a character, not a shortcut mark.
QString buttonText(QString text)
{
    // The text is taken by value, so the caller's name keeps its single "&". "R&D" becomes "R&&D",
    // which a button draws as "R&D"; undoubled, it would lose the "&" and underline the "D" or
    // take it as a shortcut.
    return text.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

} // namespace

// The environment checkboxes in as many columns of at least 120 pixels as the row's width holds,
// each name cut to one line. The boxes are made again only when the names change.
class EnvironmentChoiceGrid : public QWidget {
public:
    // The callback gets the environment's name and the new state when the user edits a box. The
    // grid stores neither: setIncluded brings the state back.
    explicit EnvironmentChoiceGrid(std::function<void(const QString&, bool)> changed, QWidget* parent)
        : QWidget(parent)
        , m_changed(std::move(changed))
    {
        m_layout = new QGridLayout(this);
        m_layout->setContentsMargins(0, 0, 0, 0);
        m_layout->setHorizontalSpacing(gridSpacing);
        m_layout->setVerticalSpacing(gridSpacing);
        m_layout->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    }

    void setNames(const QList<QString>& names)
    {
        // The order counts too: the same names in another order make new boxes. Returning early
        // keeps the boxes, and the keyboard focus in them, through the many refreshes that change
        // only what is ticked.
        if (names == m_names) {
            return;
        }
        // Only the frames are deleted and the box pointers are just dropped, which relies on each
        // frame owning its box. The frames go at once, not through deleteLater, so this must not
        // run from inside a signal of one of these boxes.
        for (HoverAffordanceFrame* frame : std::as_const(m_frames)) {
            m_layout->removeWidget(frame);
            delete frame;
        }
        m_frames.clear();
        m_boxes.clear();
        // Stored before relayout runs, because the texts are cut from m_names by index.
        m_names = names;
        for (const QString& name : names) {
            auto* box = new QCheckBox;
            box->setObjectName(QStringLiteral("repositoryEnvironmentCheckBox:") + name);
            setVerbatimToolTip(box, name);
            box->setFont(ViewStyle::font(box->font(), TextStyle::caption));
            // The name is captured by value: the callback outlives this loop and the list passed
            // in.
            onCheckedEdited(box, [this, name](bool checked) { m_changed(name, checked); });
            m_boxes.append(box);
            m_frames.append(toggleAffordance(box, true, this));
        }
        // relayout places frames only when the column count changes. It never computes less than
        // 1, so 0 forces the new frames into the layout even at an unchanged width.
        m_columns = 0;
        relayout();
    }

    // Boxes and names are matched by index, so setNames has to have run with the present names
    // first. The function is used only during the call and is not kept.
    void setIncluded(const std::function<bool(const QString&)>& included)
    {
        for (qsizetype index = 0; index < m_boxes.size(); ++index) {
            showChecked(m_boxes[index], included(m_names[index]));
        }
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        // Runs on every resize, as the texts depend on the exact width even while the number of
        // columns stays the same.
        QWidget::resizeEvent(event);
        relayout();
    }

private:
    void relayout()
    {
        // n columns need n * 120 + (n - 1) * 6 pixels; adding one gap to the width lets a plain
        // division count them. A width of 372 gives 378 / 126 = 3 columns, 371 gives 2, and a
        // width of 0, before the first layout, is raised to 1.
        const int columns = qMax(1, (width() + gridSpacing) / (gridMinimumColumnWidth + gridSpacing));
        if (columns != m_columns) {
            m_columns = columns;
            // Every frame leaves the layout before any is added again, as a frame added while
            // still listed would hold two cells. removeWidget deletes nothing.
            for (HoverAffordanceFrame* frame : std::as_const(m_frames)) {
                m_layout->removeWidget(frame);
            }
            for (qsizetype index = 0; index < m_frames.size(); ++index) {
                // Fills row by row: with 3 columns, index 4 lands in row 1, column 1.
                m_layout->addWidget(m_frames[index], int(index / columns), int(index % columns));
            }
            for (int column = 0; column < columns; ++column) {
                m_layout->setColumnStretch(column, 1);
            }
        }
        elide();
    }

    // Long names end in an ellipsis within their cell; the tooltip keeps the whole name.
    void elide()
    {
        // The width left after the gaps, shared among the columns: 400 pixels in 3 columns give
        // (400 - 12) / 3 = 129. A grid narrower than 120 still counts its cell as 120. m_columns
        // must be set before this, as relayout does.
        const int cellWidth
            = qMax(gridMinimumColumnWidth, (width() - (m_columns - 1) * gridSpacing) / qMax(1, m_columns));
        for (qsizetype index = 0; index < m_boxes.size(); ++index) {
            QCheckBox* box = m_boxes[index];
            QStyleOptionButton option;
            option.initFrom(box);
            // The tick box and the gap beside it differ from style to style, so they are asked of
            // the box's own style and taken off the room for the text.
            const int indicator = box->style()->pixelMetric(QStyle::PM_IndicatorWidth, &option, box)
                + box->style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, &option, box);
            // With a cell of 129 and 20 pixels for the indicator, 129 - 20 - 12 - 4 leaves 93 for
            // the name. In a cell too small for any text the result stops at 0.
            const int available = qMax(0, cellWidth - indicator - 2 * 6 - 4);
            // Cut from the stored name, not from the box's present text, so a wider grid brings
            // the letters back. The "&" is doubled after the cut: doubled before, it would be
            // measured twice and the cut could split the pair.
            box->setText(
                buttonText(box->fontMetrics().elidedText(m_names[index], Qt::ElideRight, available)));
        }
    }

    std::function<void(const QString&, bool)> m_changed;
    QGridLayout* m_layout = nullptr;
    // Names, boxes and frames run in parallel: one index means the same environment in all three,
    // so they are only ever refilled together.
    QList<QString> m_names;
    QList<QCheckBox*> m_boxes;
    QList<HoverAffordanceFrame*> m_frames;
    // 0 means that the present frames have not been placed yet.
    int m_columns = 0;
};

RepositoryRow::RepositoryRow(RepositoryRowInputs inputs, RepositoryRowActions actions, QWidget* parent)
    : QWidget(parent)
    , m_inputs(std::move(inputs))
    , m_actions(std::move(actions))
{
    // Read from m_inputs because the parameter has been moved from. The name is set only here, so
    // a row stays with the repository it was made for; setInputs does not rename it.
    setObjectName(QStringLiteral("repositoryRow:") + m_inputs.repository.id());
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(rowPadding, rowPadding, rowPadding, rowPadding);
    layout->setSpacing(rowSpacing);

    // Top row: the monitoring checkbox with the name and visibility, and the page button.
    auto* topRow = new QHBoxLayout;
    QVBoxLayout* titleStack = makeTitleStack();
    // Made before the layout below takes it, and only added there.
    makeUnreadableLabel();
    topRow->addLayout(titleStack);
    topRow->addStretch(1);
    topRow->addWidget(makeOpenButton(), 0, Qt::AlignVCenter);
    layout->addLayout(topRow);
    // Under the title row rather than in it, so the reason wraps at the row's width.
    layout->addWidget(m_unreadableLabel);

    // Last, because apply writes to the checkbox, both labels and the open button without checking
    // that they exist.
    apply();
}

// The monitoring checkbox over the repository's visibility. A name too long for the row is cut in
// the middle, keeping its owner and the end that tells repositories of one owner apart.
QVBoxLayout* RepositoryRow::makeTitleStack()
{
    auto* titleStack = new QVBoxLayout;
    titleStack->setSpacing(2);
    m_monitorCheckBox = new ElidedCheckBox(Qt::ElideMiddle);
    m_monitorCheckBox->setText(buttonText(m_inputs.repository.fullName));
    m_monitorCheckBox->setObjectName(QStringLiteral("repositoryMonitorCheckBox"));
    m_monitorCheckBox->setFont(ViewStyle::font(font(), TextStyle::subheadline, QFont::Medium));
    // The signal goes out before the action. The list answers it by noting where the row stands on
    // the page, which has to happen before the model takes the edit and the row moves.
    onCheckedEdited(m_monitorCheckBox, [this](bool checked) {
        emit monitoringEdited(checked);
        if (m_actions.toggle) {
            m_actions.toggle(checked);
        }
        showInputsLater();
    });
    titleStack->addWidget(toggleAffordance(m_monitorCheckBox, true, this));
    m_visibilityLabel = captionLabel(QString(), this);
    m_visibilityLabel->setObjectName(QStringLiteral("repositoryVisibilityLabel"));
    // Part of the checkbox's label: a click on it toggles too.
    m_visibilityLabel->installEventFilter(this);
    m_visibilityLabel->setContentsMargins(6, 0, 6, 0);
    titleStack->addWidget(m_visibilityLabel);
    return titleStack;
}

// Why GitHub would not let the last polls read the repository, in the warning colour.
void RepositoryRow::makeUnreadableLabel()
{
    m_unreadableLabel
        = makeLabel(QString(), QStringLiteral("repositoryUnreadableLabel"), TextStyle::caption, this);
    // GitHub's own words may be part of it: shown as written, never as markup.
    m_unreadableLabel->setTextFormat(Qt::PlainText);
    m_unreadableLabel->setWordWrap(true);
    m_unreadableLabel->setContentsMargins(6, 0, 6, 0);
    setTextColor(m_unreadableLabel, ViewStyle::warningText);
}

// The button that opens the repository's page in the browser.
QToolButton* RepositoryRow::makeOpenButton()
{
    m_openButton = new QToolButton(this);
    m_openButton->setObjectName(QStringLiteral("repositoryOpenButton"));
    m_openButton->setAutoRaise(true);
    m_openButton->setIcon(
        Symbols::icon(QStringLiteral("arrow.up.right.square"), ViewStyle::primary(palette())));
    m_openButton->setToolTip(QStringLiteral("Open repository"));
    // It shows a symbol only: a screen reader says its tooltip's words.
    m_openButton->setAccessibleName(QStringLiteral("Open repository"));
    handCursor(m_openButton, true);
    // The address is read at the click, so it is the one from the latest inputs. It is tested
    // again here although apply hides the button for an address that may not be opened.
    connect(m_openButton, &QToolButton::clicked, this, [this] {
        const std::optional<QUrl>& url = m_inputs.repository.htmlURL;
        if (url && isOpenableWebURL(*url) && m_actions.openPage) {
            m_actions.openPage(*url);
        }
    });
    return m_openButton;
}

// Most listed repositories are not monitored and never need their details, so a row makes them
// the first time its repository is monitored: long lists stay quick to build.
void RepositoryRow::buildDetails()
{
    // Called once at most, from apply. A non-null m_details tells the rest of the row that the
    // field, the switch and the whole environment block exist; they are hidden afterwards, never
    // taken down.
    m_details = new QWidget(this);
    m_details->setObjectName(QStringLiteral("repositoryDetails"));
    auto* details = new QVBoxLayout(m_details);
    details->setContentsMargins(0, 0, 0, 0);
    details->setSpacing(detailSpacing);
    m_globsField = new StoredTextField(m_details);
    m_globsField->setObjectName(QStringLiteral("repositoryBranchGlobsField"));
    m_globsField->setPlaceholderText(QStringLiteral("Branch globs"));
    m_globsField->setAccessibleName(QStringLiteral("Branch globs"));
    m_globsField->setToolTip(QStringLiteral("Branch globs for GitHub pipeline notifications"));
    m_globsField->setFont(ViewStyle::font(font(), TextStyle::caption));
    // The text is only passed on. The field gets the stored globs back through setStoredText at
    // the next apply.
    connect(m_globsField, &StoredTextField::edited, this, [this](const QString& text) {
        if (m_actions.updateGlobs) {
            m_actions.updateGlobs(text);
        }
    });
    details->addWidget(m_globsField);
    m_environmentSwitch = new QCheckBox(QStringLiteral("Show in Environments"));
    m_environmentSwitch->setObjectName(QStringLiteral("repositoryShowEnvironmentsSwitch"));
    makeSmall(m_environmentSwitch);
    onCheckedEdited(m_environmentSwitch, [this](bool checked) {
        if (m_actions.updateEnvironmentMonitoring) {
            m_actions.updateEnvironmentMonitoring(checked);
        }
        showInputsLater();
    });
    details->addWidget(toggleAffordance(m_environmentSwitch, true, m_details), 0, Qt::AlignLeft);
    buildEnvironmentBlock();
    details->addWidget(m_environmentBlock);
    // The cast relies on the constructor having given the row a QVBoxLayout. Added at the end, the
    // details stand below the title row and the unreadable label.
    static_cast<QVBoxLayout*>(layout())->addWidget(m_details);
}

// The environment block: header, then loading, the load button or the choice.
void RepositoryRow::buildEnvironmentBlock()
{
    m_environmentBlock = new QWidget(m_details);
    m_environmentBlock->setObjectName(QStringLiteral("repositoryEnvironmentBlock"));
    auto* block = new QVBoxLayout(m_environmentBlock);
    block->setContentsMargins(0, 0, 0, 0);
    block->setSpacing(detailSpacing);
    auto* header = new QHBoxLayout;
    header->setSpacing(headerSpacing);
    header->addWidget(captionLabel(
        QStringLiteral("Environments"), m_environmentBlock, TextStyle::caption, QFont::DemiBold));
    m_summaryLabel = captionLabel(QString(), m_environmentBlock, TextStyle::caption2);
    m_summaryLabel->setObjectName(QStringLiteral("repositoryEnvironmentSummary"));
    header->addWidget(m_summaryLabel);
    header->addStretch(1);
    m_reloadButton = new QToolButton(m_environmentBlock);
    m_reloadButton->setObjectName(QStringLiteral("repositoryEnvironmentReloadButton"));
    m_reloadButton->setAutoRaise(true);
    m_reloadButton->setIcon(
        Symbols::icon(QStringLiteral("arrow.clockwise"), ViewStyle::primary(palette()), smallIconSize));
    connect(m_reloadButton, &QToolButton::clicked, this, &RepositoryRow::startLoad);
    header->addWidget(m_reloadButton);
    block->addLayout(header);

    m_environmentStates = new QStackedWidget(m_environmentBlock);
    // The order matters: apply picks the load page by its index, 1, as no member points to it. The
    // pages are made without a parent and belong to the stack once added.
    m_environmentStates->addWidget(makeLoadingPage());
    m_environmentStates->addWidget(makeLoadPage());
    m_environmentStates->addWidget(makeKnownPage());
    block->addWidget(m_environmentStates);
}

QWidget* RepositoryRow::makeLoadingPage()
{
    m_loadingRow = new QWidget;
    m_loadingRow->setObjectName(QStringLiteral("repositoryEnvironmentsLoading"));
    auto* loading = new QHBoxLayout(m_loadingRow);
    loading->setContentsMargins(0, 0, 0, 0);
    loading->setSpacing(detailSpacing);
    auto* spinner = new QProgressBar(m_loadingRow);
    // An empty range makes Qt show a busy indicator without a percentage.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(48, 8);
    loading->addWidget(spinner);
    loading->addWidget(captionLabel(QStringLiteral("Loading environments."), m_loadingRow));
    loading->addStretch(1);
    return m_loadingRow;
}

QWidget* RepositoryRow::makeLoadPage()
{
    auto* loadPage = new QWidget;
    auto* loadLayout = new QHBoxLayout(loadPage);
    loadLayout->setContentsMargins(0, 0, 0, 0);
    m_loadButton = new QPushButton(QStringLiteral("Load Environments"), loadPage);
    m_loadButton->setObjectName(QStringLiteral("repositoryLoadEnvironmentsButton"));
    m_loadButton->setIcon(
        Symbols::icon(QStringLiteral("server.rack"), ViewStyle::primary(palette()), smallIconSize));
    makeSmall(m_loadButton);
    handCursor(m_loadButton, true);
    connect(m_loadButton, &QPushButton::clicked, this, &RepositoryRow::startLoad);
    loadLayout->addWidget(m_loadButton);
    loadLayout->addStretch(1);
    return loadPage;
}

// The known environments: All and None over the grid of their checkboxes.
QWidget* RepositoryRow::makeKnownPage()
{
    m_knownBlock = new QWidget;
    auto* known = new QVBoxLayout(m_knownBlock);
    known->setContentsMargins(0, 0, 0, 0);
    known->setSpacing(detailSpacing);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(detailSpacing);
    m_allButton = new QPushButton(QStringLiteral("All"), m_knownBlock);
    m_allButton->setObjectName(QStringLiteral("repositoryEnvironmentAllButton"));
    makeSmall(m_allButton);
    // All sends an empty list rather than the names known now. None therefore cannot send an empty
    // list for "nothing chosen" and switches environment monitoring off instead. Neither holds a
    // tick that would have to be put back, so neither queues an apply.
    connect(m_allButton, &QPushButton::clicked, this, [this] {
        if (m_actions.updateEnvironmentNames) {
            m_actions.updateEnvironmentNames({});
        }
    });
    m_noneButton = new QPushButton(QStringLiteral("None"), m_knownBlock);
    m_noneButton->setObjectName(QStringLiteral("repositoryEnvironmentNoneButton"));
    makeSmall(m_noneButton);
    handCursor(m_noneButton, true);
    connect(m_noneButton, &QPushButton::clicked, this, [this] {
        if (m_actions.updateEnvironmentMonitoring) {
            m_actions.updateEnvironmentMonitoring(false);
        }
    });
    buttons->addWidget(m_allButton);
    buttons->addWidget(m_noneButton);
    buttons->addStretch(1);
    known->addLayout(buttons);
    known->addWidget(dividerLine(m_knownBlock));
    m_grid = new EnvironmentChoiceGrid(
        [this](const QString& name, bool included) { setKnownEnvironment(name, included); }, m_knownBlock);
    m_grid->setObjectName(QStringLiteral("repositoryEnvironmentGrid"));
    known->addWidget(m_grid);
    return m_knownBlock;
}

void RepositoryRow::setInputs(RepositoryRowInputs inputs)
{
    // Equal inputs are not shown again, so this path does not put back a box whose edit changed
    // nothing. That is why the edit handlers call apply through showInputsLater and not setInputs.
    if (inputs == m_inputs) {
        return;
    }
    m_inputs = std::move(inputs);
    apply();
}

bool RepositoryRow::isMonitored() const
{
    // A repository without a selection counts as not monitored.
    return m_inputs.selection && m_inputs.selection->isMonitored;
}

// Writes the present inputs into the widgets. It can run any number of times with the same inputs,
// which the queued calls after an edit depend on. The title row is always brought up to date, the
// details only when there is a selection and they have been built.
void RepositoryRow::apply()
{
    const GitHubRepository& repository = m_inputs.repository;
    const std::optional<RepositorySelection>& selection = m_inputs.selection;
    const QList<QString>& names = m_inputs.knownEnvironmentNames;

    m_monitorCheckBox->setText(buttonText(repository.fullName));
    // A long name is cut in the row: the whole of it shows on hover.
    setVerbatimToolTip(m_monitorCheckBox, repository.fullName);
    showChecked(m_monitorCheckBox, isMonitored());
    m_visibilityLabel->setText(repository.isPrivate ? QStringLiteral("Private") : QStringLiteral("Public"));
    const std::optional<QString> unreadable = RepositoryRowRules::unreadableText(m_inputs.unreadableReason);
    m_unreadableLabel->setText(unreadable.value_or(QString()));
    // Hidden when there is no reason, so that the empty label takes no height in the card.
    m_unreadableLabel->setVisible(unreadable.has_value());
    // Only web pages leave the program; an address of any other kind gets no button.
    m_openButton->setVisible(repository.htmlURL && isOpenableWebURL(*repository.htmlURL));

    // Built before the visibility is set below, so a newly monitored row shows its details in the
    // same pass. Unticking later only hides them.
    if (isMonitored() && !m_details) {
        buildDetails();
    }
    if (m_details) {
        m_details->setVisible(isMonitored());
    }
    // The lines below read the selection and write to detail widgets, so both must exist. A
    // repository no longer monitored but still with a selection goes on, and its hidden details
    // stay current.
    if (!selection || !m_details) {
        return;
    }
    m_globsField->setStoredText(selection->branchGlobs.join(QStringLiteral(", ")));
    showChecked(m_environmentSwitch, selection->monitorsEnvironments);
    m_environmentBlock->setVisible(selection->monitorsEnvironments);

    const bool loading = m_inputs.isLoadingEnvironmentNames;
    m_summaryLabel->setText(RepositoryRowRules::environmentSelectionSummary(selection, names));
    m_reloadButton->setEnabled(!loading);
    const QString reloadHelp = RepositoryRowRules::environmentReloadHelp(names);
    setVerbatimToolTip(m_reloadButton, reloadHelp);
    // A symbol only, whose words change between loading and refreshing.
    m_reloadButton->setAccessibleName(reloadHelp);
    handCursor(m_reloadButton, !loading);

    // Loading comes first: during a reload the busy page replaces the boxes even though names are
    // already known. Without names and without a load running, the load button is offered.
    if (loading) {
        m_environmentStates->setCurrentWidget(m_loadingRow);
    } else if (names.isEmpty()) {
        m_environmentStates->setCurrentIndex(1);
    } else {
        m_environmentStates->setCurrentWidget(m_knownBlock);
    }
    // With 2 of 3 known names selected, All can be pressed; with 3 of 3 it would change nothing
    // and is disabled.
    const bool allIncluded = RepositoryRowRules::selectedEnvironmentCount(selection, names) == names.size();
    m_allButton->setEnabled(!allIncluded);
    handCursor(m_allButton, !allIncluded);
    // Names before ticks: setIncluded walks the boxes that setNames has just made or kept.
    m_grid->setNames(names);
    m_grid->setIncluded([&selection](const QString& name) {
        return RepositoryRowRules::isKnownEnvironmentIncluded(selection, name);
    });
}

void RepositoryRow::setKnownEnvironment(const QString& name, bool included)
{
    // The rules work out the change from the stored selection and all the known names, not from
    // the boxes, whose ticks may be ahead of the inputs.
    const RepositoryRowRules::EnvironmentChoiceChange change = RepositoryRowRules::setKnownEnvironment(
        m_inputs.selection, m_inputs.knownEnvironmentNames, name, included);
    // Some choices cannot be stored as a list of names and come back as a request to switch
    // environment monitoring off, the same action the None button takes.
    if (std::holds_alternative<RepositoryRowRules::SwitchEnvironmentsOff>(change)) {
        if (m_actions.updateEnvironmentMonitoring) {
            m_actions.updateEnvironmentMonitoring(false);
        }
        showInputsLater();
        return;
    }
    if (m_actions.updateEnvironmentNames) {
        // std::get throws if the change is of any other kind, so a further alternative needs its
        // own branch above this.
        m_actions.updateEnvironmentNames(std::get<RepositoryRowRules::StoreEnvironmentNames>(change).names);
    }
    showInputsLater();
}

// The timer is tied to the row: if the row is deleted first, the call is dropped. It shows
// whatever the inputs are by then, not those at the time of the edit.
void RepositoryRow::showInputsLater()
{
    // An edit flips its box at once. The new inputs the edit brings arrive on the next turn of
    // the event loop, ahead of this; when the edit changed nothing, this puts the box back.
    QTimer::singleShot(0, this, &RepositoryRow::apply);
}

// Serves both the load and the reload button. Nothing is shown from here: the busy page appears
// when inputs with the loading flag set arrive through setInputs.
void RepositoryRow::startLoad()
{
    if (!m_actions.loadEnvironmentNames) {
        return;
    }
    // The load runs on by itself; the model refuses a second one for the same repository.
    QCoro::Task<> task = m_actions.loadEnvironmentNames();
    Q_UNUSED(task);
}

// Draws only the card's background; the child widgets paint themselves on top. The list paints its
// rows without widgets to look like this one, so a change of shape or colour here concerns them
// too.
void RepositoryRow::paintEvent(QPaintEvent* event)
{
    Q_UNUSED(event);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), ViewStyle::cardRadius, ViewStyle::cardRadius);
    painter.fillPath(
        path, ViewStyle::withOpacity(ViewStyle::secondary(palette()), ViewStyle::readRowOpacity));
}

bool RepositoryRow::eventFilter(QObject* watched, QEvent* event)
{
    // A label has no click signal, so the release of the button stands in for one. It counts only
    // inside the label: pressing there and letting go elsewhere toggles nothing, as with a real
    // checkbox.
    if (watched == m_visibilityLabel && event->type() == QEvent::MouseButtonRelease) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton
            && m_visibilityLabel->rect().contains(mouse->position().toPoint())) {
            // click() takes the same path as a click on the box itself, so the signal, the action
            // and the queued apply all follow. Setting the state directly would not count as a
            // click.
            m_monitorCheckBox->click();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace tarnwhistle
