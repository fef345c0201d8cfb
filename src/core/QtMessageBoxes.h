#pragma once

#include "core/MessageBoxes.h"

#include <functional>

class QWidget;

class QtMessageBoxes final : public MessageBoxes {
public:
    // parent is asked for at every box, so it may be created after this object.
    explicit QtMessageBoxes(std::function<QWidget *()> parent = {});

    MessageAnswer show(MessageIcon icon, const QString &title, const QString &text,
        MessageButtons buttons) override;

private:
    std::function<QWidget *()> m_parent;
};
