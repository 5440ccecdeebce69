// What the window's Pause button costs its thread while the built-in synthesizer plays
// examples/band.mid, through FluidSynth's JACK driver on a private JACK server: the real main
// window (offscreen), Play, 1.5 s of playing, then CTonveloDlg::OnBnClickedPause timed, again and
// again. Once with the synthesizer chosen by its number in the device dialog, once chosen as the
// mapper (the peer, which never needed a listing of the system's ports).
//
//   QT_QPA_PLATFORM=offscreen build/bench/app/bench_window_pause [--pauses N]
//
// Prints the median and worst time of a Pause in milliseconds for each choice.
#include <QApplication>
#include <QElapsedTimer>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "JackDummyServer.h"
#include "ServiceOverrides.h"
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

// The times of nPauses Pauses, empty when the song did not play.
std::vector<double> TimePauses(bool bMapper, int nPauses) {
    CTonveloApp app;
    app.m_bUseMidiMapper = bMapper ? 1 : 0;
    app.m_nMidiDevNum = 0;
    app.m_strMidiDevName = "Built-in Synthesizer";
    CTonveloDlg dlg(app);
    dlg.Create();
    dlg.show();
    dlg.OpenSongFile(TONVELO_SOURCE_DIR "/examples/band.mid");
    RunEvents(3000); // the song's instruments are read ahead
    std::vector<double> times;
    for (int i = 0; i < nPauses; ++i) {
        dlg.OnBnClickedPlay();
        RunEvents(1500);
        if (!dlg.m_player.IsPlaying()) return {};
        QElapsedTimer timer;
        timer.start();
        dlg.OnBnClickedPause();
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
        RunEvents(300);
    }
    dlg.OnBnClickedStop();
    std::sort(times.begin(), times.end());
    return times;
}

} // namespace

int main(int argc, char** argv) {
    int nPauses = 10;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--pauses" && i + 1 < argc) {
            nPauses = std::max(1, std::atoi(argv[++i]));
        } else {
            std::fprintf(stderr, "usage: %s [--pauses N]\n", argv[0]);
            return 2;
        }
    }
    platform::JackDummyServer server(false);
    if (!server.Running()) {
        std::fprintf(stderr, "no JACK server: %s\n", server.Error().c_str());
        return 1;
    }
    platform::OverrideSynthAudioDrivers({"jack"});
    QApplication qapp(argc, argv);
    std::printf("| synthesizer chosen | Pauses | median | worst |\n|---|---|---|---|\n");
    for (const bool bMapper : {false, true}) {
        const std::vector<double> times = TimePauses(bMapper, nPauses);
        if (times.empty()) {
            std::fprintf(stderr, "the song did not play on the synthesizer\n");
            return 1;
        }
        std::printf("| %s | %d | %.2f ms | %.2f ms |\n",
                    bMapper ? "as the mapper" : "by its number", nPauses, times[times.size() / 2],
                    times.back());
    }
    return 0;
}
