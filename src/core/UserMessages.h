#pragma once

#include <QString>
#include <functional>

class MessageBoxes;

// ShowWarning and ShowInfo: a box titled "Afstandsbediening", after which the
// main window is made ready again (buttons enabled, busy frame hidden, pointer reset).
class UserMessages {
public:
    UserMessages(MessageBoxes &boxes, std::function<void()> restoreMainWindow);

    void ShowWarning(const QString &text);
    void ShowInfo(const QString &text);

private:
    MessageBoxes &m_boxes;
    std::function<void()> m_restoreMainWindow;
};
