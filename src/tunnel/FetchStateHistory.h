#pragma once

#include <QString>
#include <QtGlobal>

// What the page fetch control reported during the current fetch. The fetcher
// passes every state number it reports; the tunnel check reads the start of Tag.
//
//   connecting (3) starts a new history: Tag "3", nothing received yet;
//   every other state is appended: "3,4,5,6,7,8,12";
//   response received (8) sets inet1Received.
class FetchStateHistory {
public:
    static constexpr int Connecting = 3;
    static constexpr int ResponseReceived = 8;

    void onStateChanged(int S);

    qint16 inet1State = 0; // the last state reported
    bool inet1Received = false; // state 8 seen since the last state 3
    QString Tag; // the states since the last state 3, joined by commas
};
