// Brings the output devices' "ready" news (MidiOut.h) to the window's thread, as a signal.
#pragma once

#include <QObject>

class COutputReadiness : public QObject {
    Q_OBJECT
public:
    // Made on the window's thread, on first use.
    static COutputReadiness& Instance();
    ~COutputReadiness() override;

signals:
    // A device that was getting ready is done: what waited for it may go on.
    void ready();

private:
    COutputReadiness();
};
