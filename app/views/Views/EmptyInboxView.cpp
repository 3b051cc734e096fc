/*
 * Shows what an inbox without content has to say: an icon, a title, a detail text, a device code
 * while a sign-in offers one, and the buttons that lead onwards. The widgets are built once in the
 * constructor and afterwards only shown, hidden or relabelled. updateFromModel() reads the sources
 * and the notification setting, has emptyState() turn them into a description, and passes that to
 * showState(), which applies it. Clicks go straight to the model or the window actions and change
 * nothing in the view themselves; the result shows when updateFromModel() next runs.
 */
#include "EmptyInboxView.h"

#include "Model/AppModel.h"
#include "Views/InboxBanner.h"
#include "Views/ModelWork.h"
#include "Views/Symbols.h"
#include "Views/ViewStyle.h"
#include "Views/ViewWidgets.h"
#include "Views/WrappedLabel.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace tarnwhistle {

namespace {

constexpr int margin = 24;
constexpr int spacing = 12;
constexpr int detailWidth = 310;
constexpr int buttonIconSize = 16;

} // namespace

// The members that start as null are created by the two build functions, which must both run
// before updateFromModel(), since that uses them unchecked. The view keeps a reference to the
// model, so the model must outlive it.
EmptyInboxView::EmptyInboxView(AppModel& model, InboxWindowActions actions, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
    , m_actions(std::move(actions))
    , m_icon(new QLabel(this))
    , m_title(new QLabel(this))
    , m_detail(new WrappedLabel(detailWidth, this))
    , m_codeBox(nullptr)
    , m_code(nullptr)
    , m_codeArea(new QWidget(this))
    , m_copyButton(nullptr)
    , m_enableNotifications(nullptr)
{
    setObjectName(QStringLiteral("emptyInboxView"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(margin, margin, margin, margin);
    column->setSpacing(spacing);
    // Shares the spare height equally with the stretch added last, which keeps the contents
    // vertically centred.
    column->addStretch(1);

    m_icon->setObjectName(QStringLiteral("emptyInboxIcon"));
    m_icon->setAlignment(Qt::AlignCenter);
    column->addWidget(m_icon, 0, Qt::AlignHCenter);

    m_title->setObjectName(QStringLiteral("emptyInboxTitle"));
    m_title->setTextFormat(Qt::PlainText);
    m_title->setFont(ViewStyle::font(font(), ViewStyle::TextStyle::headline));
    m_title->setAlignment(Qt::AlignCenter);
    column->addWidget(m_title, 0, Qt::AlignHCenter);

    m_detail->setObjectName(QStringLiteral("emptyInboxDetail"));
    m_detail->setFont(ViewStyle::font(font(), ViewStyle::TextStyle::caption));
    m_detail->setAlignment(Qt::AlignCenter);
    setSecondaryTextColor(m_detail);
    column->addWidget(m_detail, 0, Qt::AlignHCenter);

    buildDeviceCodeArea();
    column->addWidget(m_codeArea, 0, Qt::AlignHCenter);
    buildButtons(column);
    column->addStretch(1);

    updateFromModel();
}

// Puts the code and its copy button in one container, so that a single setVisible() in
// updateFromModel() shows or hides both.
void EmptyInboxView::buildDeviceCodeArea()
{
    m_codeArea->setObjectName(QStringLiteral("deviceCodeBox"));
    auto* codeColumn = new QVBoxLayout(m_codeArea);
    codeColumn->setContentsMargins(0, 0, 0, 0);
    codeColumn->setSpacing(6);
    // The tint is given as a function of the palette rather than as a fixed colour, so it can be
    // worked out from whichever palette is passed in.
    m_codeBox = new TintedPanel(
        [](const QPalette& palette) { return ViewStyle::withOpacity(ViewStyle::secondary(palette), 0.1); },
        m_codeArea);
    auto* codeBoxLayout = new QHBoxLayout(m_codeBox);
    codeBoxLayout->setContentsMargins(10, 6, 10, 6);
    m_code = new QLabel(m_codeBox);
    m_code->setObjectName(QStringLiteral("deviceCode"));
    m_code->setTextFormat(Qt::PlainText);
    // Lets the code be selected and copied by hand as well as through the button.
    m_code->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    QFont codeFont = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // The system's fixed-width font brings its own size, so the size is taken from the title2
    // style to match the rest of the view.
    codeFont.setPointSizeF(ViewStyle::font(font(), ViewStyle::TextStyle::title2).pointSizeF());
    codeFont.setWeight(QFont::DemiBold);
    m_code->setFont(codeFont);
    codeBoxLayout->addWidget(m_code);
    codeColumn->addWidget(m_codeBox, 0, Qt::AlignHCenter);
    m_copyButton = new QToolButton(m_codeArea);
    m_copyButton->setObjectName(QStringLiteral("copyDeviceCodeButton"));
    // Written "&&" so the label shows one "&" rather than making the "O" a shortcut.
    m_copyButton->setText(QStringLiteral("Copy && Open"));
    m_copyButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_copyButton->setAutoRaise(true);
    m_copyButton->setFont(ViewStyle::font(font(), ViewStyle::TextStyle::caption));
    m_copyButton->setIcon(Symbols::icon(QStringLiteral("doc.on.doc"), ViewStyle::accent(palette())));
    m_copyButton->setCursor(Qt::PointingHandCursor);
    connect(m_copyButton, &QToolButton::clicked, this, [this] { m_model.github().copyDeviceCode(); });
    codeColumn->addWidget(m_copyButton, 0, Qt::AlignHCenter);
}

void EmptyInboxView::buildButtons(QVBoxLayout* column)
{
    // Every state button exists once; a state shows its own, in this order.
    auto* buttonRow = new QHBoxLayout;
    buttonRow->setSpacing(8);
    buttonRow->addStretch(1);
    const std::pair<EmptyStateButtonRole, const char*> roles[] = {
        {EmptyStateButtonRole::connectSources, "tray.full"},
        {EmptyStateButtonRole::signIn, "person.crop.circle.badge.checkmark"},
        {EmptyStateButtonRole::integrationSettings, "gearshape"},
        {EmptyStateButtonRole::refresh, "arrow.clockwise"},
        {EmptyStateButtonRole::sources, "tray.full"},
    };
    // The buttons get no caption here; showState() sets it from the state. They have to be in the
    // map before the connections below, which look them up by role and would find a null pointer
    // for a role not yet inserted.
    for (const auto& [role, symbol] : roles) {
        QPushButton* button = addButton(tarnwhistle::objectName(role), QLatin1String(symbol));
        buttonRow->addWidget(button);
        m_stateButtons.insert(role, button);
    }
    buttonRow->addStretch(1);
    column->addLayout(buttonRow);

    // Shared by three roles that differ in caption and icon but open the same Sources tab of the
    // preferences.
    const auto openSources
        = [this] { openPreferences(m_model.settingsModel(), m_actions, PreferencesTab::sources); };
    connect(
        m_stateButtons.value(EmptyStateButtonRole::connectSources), &QPushButton::clicked, this, openSources);
    connect(m_stateButtons.value(EmptyStateButtonRole::integrationSettings), &QPushButton::clicked, this,
        openSources);
    connect(m_stateButtons.value(EmptyStateButtonRole::sources), &QPushButton::clicked, this, openSources);
    connect(m_stateButtons.value(EmptyStateButtonRole::signIn), &QPushButton::clicked, this,
        [this] { m_model.github().login(); });
    connect(m_stateButtons.value(EmptyStateButtonRole::refresh), &QPushButton::clicked, this,
        [this] { startPaneRefresh(m_model, MainPane::inbox); });

    // Kept out of the role map because its caption is fixed and a flag of its own in the state
    // decides whether it shows, next to whichever state buttons are visible.
    m_enableNotifications
        = addButton(QStringLiteral("enableNotificationsButton"), QStringLiteral("bell.badge"));
    m_enableNotifications->setText(QStringLiteral("Enable Notifications"));
    connect(m_enableNotifications, &QPushButton::clicked, this,
        [this] { m_model.delivery().enableNotificationsOrOpenSettings(); });
    column->addWidget(m_enableNotifications, 0, Qt::AlignHCenter);
}

QPushButton* EmptyInboxView::addButton(const QString& name, const QString& symbol)
{
    auto* button = new QPushButton(this);
    button->setObjectName(name);
    button->setIcon(Symbols::icon(symbol, ViewStyle::primary(palette()), buttonIconSize));
    button->setCursor(Qt::PointingHandCursor);
    // Keeps the button from becoming a dialog's automatic default, which Return would press.
    button->setAutoDefault(false);
    // Measured once the icon is set, and before any caption: a hint of 28 pixels gives a minimum
    // height of 32.
    button->setMinimumHeight(button->sizeHint().height() + 4);
    return button;
}

void EmptyInboxView::updateFromModel()
{
    // Each token is a keyring look-up: read the chat ones once, and ask for the rest only when
    // neither of them already makes a source connected.
    const bool slackToken = m_model.slack().hasToken();
    const bool googleChatToken = m_model.googleChat().hasToken();
    // Stops at the first source found. With a Slack token, hasConnectedSource() is not called, and
    // the keyring check below is skipped too, leaving keyringUnreadable false.
    const bool connected = slackToken || googleChatToken || m_model.hasConnectedSource();
    // Only asked when nothing is connected, since it reads every slot again.
    const bool keyringUnreadable = !connected && m_model.hasUnreadableToken();
    // Both chat tokens are passed on separately besides the combined flag, so the description can
    // depend on which source is set up and not just on whether one is.
    const EmptyStateConditions conditions
        = emptyStateConditions(connected, m_model.github().account().has_value(), slackToken, googleChatToken,
            m_model.delivery().notificationsAreEnabled(), keyringUnreadable);
    const bool anySourceRefreshing = m_model.github().isRefreshing() || m_model.slack().isRefreshing()
        || m_model.googleChat().isRefreshing();
    showState(emptyState(conditions, m_model.github().isLoggingIn(), anySourceRefreshing));

    const std::optional<DeviceAuthorization>& authorization = m_model.github().deviceAuthorization();
    // The code area follows the pending authorization alone, whichever state the rest of the view
    // shows. Without one the label is emptied as well as hidden, so an old code does not stay in
    // it.
    m_codeArea->setVisible(authorization.has_value());
    m_code->setText(authorization ? authorization->userCode : QString());
}

void EmptyInboxView::showState(const EmptyState& state)
{
    // Updates can come often with the same symbol, so the icon is drawn again only when the symbol
    // differs from the last one shown.
    if (state.symbol != m_shownSymbol) {
        m_shownSymbol = state.symbol;
        const int size = QFontMetrics(ViewStyle::font(font(), ViewStyle::TextStyle::largeTitle)).height();
        Symbols::show(m_icon, state.symbol, ViewStyle::tertiary(palette()), size);
    }
    m_title->setText(state.title);
    m_detail->setText(state.detail);
    // Goes through the view's buttons rather than the state's, so those the state leaves out get
    // hidden. A state that lists only refresh shows that button and hides the other four. The
    // order in the state's list has no effect on the row.
    for (auto it = m_stateButtons.cbegin(); it != m_stateButtons.cend(); ++it) {
        const auto shown = std::find_if(state.buttons.cbegin(), state.buttons.cend(),
            [role = it.key()](const EmptyStateButton& button) { return button.role == role; });
        QPushButton* button = it.value();
        button->setVisible(shown != state.buttons.cend());
        // The title and the enabled flag can be read only from an entry that was found; a hidden
        // button keeps its earlier ones until a state lists it again.
        if (shown != state.buttons.cend()) {
            button->setText(shown->title);
            button->setEnabled(shown->enabled);
        }
    }
    m_enableNotifications->setVisible(state.showsEnableNotifications);
}

} // namespace tarnwhistle
