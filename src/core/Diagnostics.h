#pragma once

#include <QString>

class MessageBoxes;

// DebugMessage of the whole program: a box titled "Kovra Afstandsbediening"
// only in debug mode and only when the caller asks for it shown; in debug mode
// every line also goes to standard error so a run can be followed from a terminal.
class Diagnostics {
public:
    explicit Diagnostics(MessageBoxes &boxes);

    void setDebugMode(bool on) { m_debugmode = on; }
    bool debugmode() const { return m_debugmode; }

    void DebugMessage(const QString &text, bool show);

    // The line as shown: locale date, blank, locale time, ": ", text.
    static QString formatLine(const QString &text);

private:
    MessageBoxes &m_boxes;
    bool m_debugmode = false;
};
