#pragma once

#include <QApplication>
#include <QDialog>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <deque>
#include <functional>
#include <utility>

namespace guitest {

// Works the modal dialogs that the code under test opens, in the order given: each step
// waits for a visible window with its object name and acts on it (ticks, clicks, closes).
// A question dialog that no step expects is recorded and closed, so a test never hangs.
class DialogAnswerer {
public:
    using Action = std::function<void(QWidget&)>;

    DialogAnswerer()
    {
        QObject::connect(&m_Timer, &QTimer::timeout, [this] { Poll(); });
        m_Timer.start(10);
    }

    void Expect(const QString& objectName, Action action) { m_Steps.emplace_back(objectName, std::move(action)); }
    bool Done() const { return m_Steps.empty(); }
    // Names of the dialogs that came unexpected.
    const QStringList& Unexpected() const { return m_Unexpected; }
    // Names of the dialogs answered, in order.
    const QStringList& Answered() const { return m_Answered; }

private:
    static bool IsQuestion(const QString& name)
    {
        return name == QLatin1String("CertificateDlg") || name == QLatin1String("TargetExistsDlg") ||
               name == QLatin1String("InputDlg") || name == QLatin1String("MessageBox");
    }

    void Poll()
    {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (!window->isVisible() || !IsQuestion(window->objectName()))
                continue;
            if (!m_Steps.empty() && m_Steps.front().first == window->objectName()) {
                Action action = std::move(m_Steps.front().second);
                m_Steps.pop_front();
                m_Answered << window->objectName();
                action(*window);
            } else if (auto* dialog = qobject_cast<QDialog*>(window)) {
                m_Unexpected << window->objectName();
                dialog->reject();
            }
            return;
        }
    }

    QTimer m_Timer;
    std::deque<std::pair<QString, Action>> m_Steps;
    QStringList m_Unexpected;
    QStringList m_Answered;
};

} // namespace guitest
