#pragma once

// What the update download needs of the update dialog; tests pass their own.
class UpdateDownloadView {
public:
    virtual ~UpdateDownloadView() = default;
    // Width of the progress bar in twips; lets the bar be drawn.
    virtual void setProgressWidth(int twips) = 0;
    virtual void hideDialog() = 0;
    // The package goes to the system now: nothing can be cancelled any more.
    virtual void installStarting() { }
};
