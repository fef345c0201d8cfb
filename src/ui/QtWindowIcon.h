#pragma once

#include <QIcon>

class QWidget;

// The program icon "AAA" at 16, 24, 32 and 48 pixels, for the title bar and
// the task bar to pick from.
QIcon ProgramIcon();

// Gives window the program icon, and its topmost owner as well, as every
// window does when it is made.
void SetWindowIcon(QWidget *window);
