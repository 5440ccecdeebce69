// Starts the media-player service as the program does and tells on stdout whether it got onto
// the bus; the tests run it where there is no session bus and read what it printed.
#include "MprisService.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>

namespace {

class IdleTarget : public MprisTarget {
public:
    MprisState MprisSnapshot() const override { return m_state; }
    void MprisPlay() override { m_state.ePlayback = MprisState::Playback::Playing; }
    void MprisPause() override {}
    void MprisPlayPause() override {}
    void MprisStop() override {}
    void MprisNext() override {}
    void MprisPrevious() override {}
    void MprisSeek(int64_t) override {}
    QString MprisOpenFile(const QString&) override { return {}; }
    void MprisSetTempo(int) override {}
    void MprisSetVolume(int) override {}
    void MprisSetRepeat(MprisState::Repeat) override {}
    void MprisSetShuffle(bool) override {}
    void MprisRaise() override {}
    void MprisQuit() override {}

private:
    MprisState m_state;
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    IdleTarget target;
    MprisService service(target);
    // What the window does all the time, which must stay quiet off the bus too.
    service.Play();
    service.Refresh();
    service.NotifySeeked(1000);
    QTimer::singleShot(300, &application, &QCoreApplication::quit);
    application.exec();
    std::printf("on-bus %d name '%s'\n", service.IsOnBus() ? 1 : 0,
                qPrintable(service.ServiceName()));
    return 0;
}
