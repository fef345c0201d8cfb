#pragma once

class QWidget;

// Keeps a window whole on a small screen (a large scale on a small screen
// leaves little room). Called once, after the window is built; acts each time
// it is shown and when the window manager's frame becomes known.
//
// A window of fixed size larger than the room is made as large as the room
// and its content scrolls inside it; every control stays reachable, and the
// one with the focus is scrolled into view. A sizable window is made smaller.
// A window the platform placed is moved wholly onto the screen; one given a
// place keeps it, unless clampPlace (a window placed beside another).
void KeepOnScreen(QWidget *window, bool clampPlace);
