#pragma once

#include <QString>

// What the wake-up logic needs of its window; tests pass a fake.
class WakeUpView {
public:
    enum class Step { WakeSignal, HasIP, HasRDP };

    virtual ~WakeUpView() = default;

    virtual void setCaption(const QString &text) = 0;
    virtual void setWakeSignalText(const QString &text) = 0;
    // The "bezig" text beside a step.
    virtual void setStepBusy(Step step, bool busy) = 0;
    // Green picture when done, grey while pending.
    virtual void setStepDone(Step step, bool done) = 0;
    virtual void setLog(const QString &text) = 0;
    virtual void setElapsed(const QString &text) = 0;
    virtual void setProgress(int value, int maximum) = 0;
    // Shows the dialog modal and returns once it is hidden again; the window
    // calls the logic's Form_Activate once it shows.
    virtual void runModal() = 0;
    virtual void hideDialog() = 0;
};
