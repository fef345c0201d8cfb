#pragma once

// How the desktop knows the program: the X11 window class "kovra" (the
// .desktop file's StartupWMClass), the Wayland app id (the .desktop file's
// name, through which the compositor finds the menu entry and its icon) and
// the icon of every window. Call once the QApplication exists.
void ApplyProgramIdentity();
