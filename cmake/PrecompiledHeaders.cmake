# Precompiled headers: the standard and Qt headers that nearly every file includes are parsed once
# per target instead of once per file, which is most of what a file of ours costs to compile.
# Each list holds only what its targets may include: the core and the model see neither Qt Gui nor
# Qt Widgets. Configure with -DTARNWHISTLE_PRECOMPILED_HEADERS=OFF to check that every file still
# includes what it uses.
option(TARNWHISTLE_PRECOMPILED_HEADERS "Precompile the standard and Qt headers every file includes" ON)

set(TARNWHISTLE_CORE_HEADERS
  <algorithm>
  <cmath>
  <exception>
  <functional>
  <limits>
  <map>
  <memory>
  <optional>
  <stdexcept>
  <stop_token>
  <string>
  <utility>
  <variant>
  <QByteArray>
  <QDateTime>
  <QDir>
  <QFile>
  <QFileInfo>
  <QHash>
  <QJsonArray>
  <QJsonDocument>
  <QJsonObject>
  <QJsonValue>
  <QList>
  <QLocale>
  <QLoggingCategory>
  <QMap>
  <QNetworkAccessManager>
  <QNetworkReply>
  <QNetworkRequest>
  <QObject>
  <QPointer>
  <QRegularExpression>
  <QSet>
  <QString>
  <QStringList>
  <QTimer>
  <QUrl>
  <QUrlQuery>
  <QCoroTask>)

set(TARNWHISTLE_WIDGET_HEADERS
  ${TARNWHISTLE_CORE_HEADERS}
  <QAbstractButton>
  <QApplication>
  <QCheckBox>
  <QEvent>
  <QFrame>
  <QHBoxLayout>
  <QIcon>
  <QLabel>
  <QLineEdit>
  <QListView>
  <QPainter>
  <QPainterPath>
  <QPalette>
  <QPixmap>
  <QPushButton>
  <QScrollArea>
  <QScrollBar>
  <QToolButton>
  <QVBoxLayout>
  <QWidget>)

set(TARNWHISTLE_TEST_HEADERS
  ${TARNWHISTLE_WIDGET_HEADERS}
  <QSignalSpy>
  <QTemporaryDir>
  <QtTest>)

# Precompiles the headers of the named list (CORE, WIDGET or TEST) for the target.
function(tarnwhistle_precompile_headers target list)
  if(TARNWHISTLE_PRECOMPILED_HEADERS)
    target_precompile_headers(${target} PRIVATE ${TARNWHISTLE_${list}_HEADERS})
  endif()
endfunction()

# Lets the target use the headers another target precompiled, rather than precompiling its own.
# Both must compile with the same options; extra definitions of the user are fine.
function(tarnwhistle_reuse_precompiled_headers target donor)
  if(TARNWHISTLE_PRECOMPILED_HEADERS)
    target_precompile_headers(${target} REUSE_FROM ${donor})
  endif()
endfunction()
