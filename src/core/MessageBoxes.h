#pragma once

#include <QString>

enum class MessageIcon { None, Information, Warning, Question };
enum class MessageButtons { Ok, YesNo };
enum class MessageAnswer { Ok, Yes, No };

// Modal message boxes. Windows use the Qt implementation; tests pass a fake
// that records what was shown and answers in advance.
class MessageBoxes {
public:
    virtual ~MessageBoxes() = default;

    virtual MessageAnswer show(MessageIcon icon, const QString &title, const QString &text,
        MessageButtons buttons = MessageButtons::Ok)
        = 0;
};
