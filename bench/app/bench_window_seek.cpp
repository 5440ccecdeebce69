// What a seek and a Stop of a song playing on a JACK port cost the window's thread: the real main
// window (offscreen) plays examples/band.mid into a receiving client on a private JACK server.
//
// - A seek, as the position slider makes it: the song moved on its open ports
//   (CTonveloDlg::MovePlayingSong) against the peer, Pause and Play, which closes the port (with
//   its reset) and opens one again. Rounds of the two alternate.
// - A Stop (CTonveloDlg::OnBnClickedStop) with the JACK client kept, as the program keeps it, where
//   the closed port sends what it queued on its own, against the peer, the client's last port,
//   whose close waits until its queue has gone out (as every close did before).
//
//   QT_QPA_PLATFORM=offscreen build/bench/app/bench_window_seek [--rounds N]
//
// Prints the median and worst time on the window's thread in milliseconds for each way.
#include <QApplication>
#include <QElapsedTimer>
#include <QSlider>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "JackDummyServer.h"
#include "JackMidiOut.h"
#include "JackStampReceiver.h"
#include "MidiOut.h"
#include "TonveloApp.h"
#include "TonveloDlg.h"

namespace {

void RunEvents(int nMs) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < nMs) {
        QApplication::processEvents();
        QThread::msleep(5);
    }
}

double TimeMs(const std::function<void()>& fn) {
    QElapsedTimer timer;
    timer.start();
    fn();
    return double(timer.nsecsElapsed()) / 1e6;
}

struct Times {
    std::vector<double> ms;
    void Print(const char* pszWay) {
        std::sort(ms.begin(), ms.end());
        std::printf("| %s | %zu | %.2f ms | %.2f ms |\n", pszWay, ms.size(), ms[ms.size() / 2],
                    ms.back());
    }
};

std::uint32_t DeviceNamed(const std::string& strName) {
    const std::uint32_t nDevices = platform::MidiOutGetNumDevs();
    for (std::uint32_t i = 1; i < nDevices; ++i) {
        platform::MidiOutCaps caps;
        if (platform::MidiOutGetDevCaps(i, &caps) == 0 && caps.strName == strName) return i;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    int nRounds = 20;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--rounds" && i + 1 < argc) {
            nRounds = std::max(1, std::atoi(argv[++i]));
        } else {
            std::fprintf(stderr, "usage: %s [--rounds N]\n", argv[0]);
            return 2;
        }
    }
    platform::JackDummyServer server(false);
    if (!server.Running()) {
        std::fprintf(stderr, "no JACK server: %s\n", server.Error().c_str());
        return 1;
    }
    platform::JackStampReceiver receiver("bench-receiver");
    if (!receiver.Open()) {
        std::fprintf(stderr, "the receiver did not open\n");
        return 1;
    }
    QApplication qapp(argc, argv);
    CTonveloApp app;
    app.m_bUseMidiMapper = 0;
    app.m_nMidiDevNum = static_cast<int>(DeviceNamed(receiver.PortName()));
    app.m_strMidiDevName = receiver.PortName();
    if (app.m_nMidiDevNum == 0) {
        std::fprintf(stderr, "the receiver is not listed\n");
        return 1;
    }
    CTonveloDlg dlg(app);
    dlg.Create();
    dlg.show();
    dlg.OpenSongFile(TONVELO_SOURCE_DIR "/examples/band.mid");
    const int nLength = static_cast<int>(dlg.m_player.GetLength());
    const auto play = [&] {
        dlg.OnBnClickedPlay();
        RunEvents(400);
        return dlg.m_player.IsPlaying();
    };

    const auto seeks = [&](Times& moved, Times& paused) {
        if (!play()) return false;
        for (int i = 0; i < 2 * nRounds; ++i) {
            const int nTo = (i * 7919) % std::max(1, nLength - 2000);
            if (i % 2 == 0) {
                moved.ms.push_back(TimeMs([&] {
                    dlg.MovePlayingSong(static_cast<std::uint32_t>(nTo));
                    dlg.m_sliderPosition->setValue(nTo);
                }));
            } else {
                paused.ms.push_back(TimeMs([&] {
                    dlg.m_player.m_pPlay->Pause();
                    dlg.m_sliderPosition->setValue(nTo);
                    dlg.OnBnClickedPlay();
                }));
            }
            RunEvents(300);
            if (!dlg.m_player.IsPlaying()) return false;
        }
        dlg.OnBnClickedStop();
        RunEvents(100);
        return true;
    };
    const auto stops = [&](Times& times) {
        for (int i = 0; i < nRounds; ++i) {
            if (!play()) return false;
            times.ms.push_back(TimeMs([&] { dlg.OnBnClickedStop(); }));
            RunEvents(100);
        }
        return true;
    };

    // First as before: the client is not kept, so closing the song's port (the piano's closes
    // before a Play) closes the client, which waits until the port's queue has gone out.
    Times moves, pausePlays, stopsWaiting, movesKept, pausePlaysKept, stopsKept;
    if (!seeks(moves, pausePlays) || !stops(stopsWaiting))
        return std::fprintf(stderr, "the song did not play\n"), 1;
    platform::KeepJackMidiClientOpen();
    RunEvents(500);
    if (!seeks(movesKept, pausePlaysKept) || !stops(stopsKept))
        return std::fprintf(stderr, "the song did not play\n"), 1;

    std::printf("| way | times | median | worst |\n|---|---|---|---|\n");
    moves.Print("seek, moved on the open port");
    pausePlays.Print("seek, Pause and Play (peer), the close waiting");
    movesKept.Print("seek, moved on the open port, client kept");
    pausePlaysKept.Print("seek, Pause and Play, the closed port parked");
    stopsWaiting.Print("Stop, the close waiting (peer)");
    stopsKept.Print("Stop, the closed port parked");
    return 0;
}
