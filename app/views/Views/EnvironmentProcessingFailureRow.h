#pragma once

#include "Model/GitHubSource.h"

#include <QWidget>

class QLabel;

namespace tarnwhistle {

// One repository whose environment data could not be processed: its name, when, and the message,
// which can be selected and copied.
class EnvironmentProcessingFailureRow : public QWidget {
    Q_OBJECT

public:
    explicit EnvironmentProcessingFailureRow(
        const EnvironmentProcessingFailure& failure, QWidget* parent = nullptr);

    void setFailure(const EnvironmentProcessingFailure& failure);
    const EnvironmentProcessingFailure& failure() const { return m_failure; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    EnvironmentProcessingFailure m_failure;
    QLabel* m_repository = nullptr;
    QLabel* m_time = nullptr;
    QLabel* m_message = nullptr;
};

} // namespace tarnwhistle
