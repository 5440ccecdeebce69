// The mixer as the documentation shows it: examples/band.mid with two rows soloed and sounding,
// one muted. Writes the picture into $TONVELO_SCREENSHOT_DIR when set (docs/screenshot-mixer.png
// comes from there), else into a folder of its own, and checks that the lights came out.
#include "LibSMIDI.h"
#include "MixerModel.h"
#include "MixerWindow.h"

#include <QApplication>
#include <QHeaderView>
#include <QImage>
#include <QTableView>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

TEST(MixerScreenshot, ShowsBandWithTogglesAndLights) {
    LibSMIDI song;
    ASSERT_EQ(song.Load(TONVELO_SOURCE_DIR "/examples/band.mid"), 0);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    MixerWindow mixer(nullptr, dir.filePath(QStringLiteral("mixer.ini")));
    mixer.SetSong(song.m_pFile.get(), song.m_pPlay.get());
    MixerModel& model = mixer.Model();
    ASSERT_GE(model.rowCount(), 3);
    const int nRows = model.rowCount();
    // The melody and the drums soloed and sounding; the bass muted.
    int nDrums = -1;
    for (int i = 0; i < nRows; ++i)
        if (model.Rows().Rows()[std::size_t(i)].strInstrument == "Drums") nDrums = i;
    ASSERT_GE(nDrums, 0) << "band.mid has drums";
    const int nMelody = nDrums == 0 ? 1 : 0;
    const int nMuted = nMelody + 1 == nDrums ? nMelody + 2 : nMelody + 1;
    ASSERT_LT(nMuted, nRows);
    model.SetSoloed(nMelody, true);
    model.SetSoloed(nDrums, true);
    model.SetMuted(nMuted, true);
    for (const int nRow : {nMelody, nDrums}) {
        const MixerRows::Row& row = model.Rows().Rows()[std::size_t(nRow)];
        mixer.NoteEvent(row.nTrack, row.nChannel, 60, 100);
    }
    mixer.SetSongVolumes(true);
    mixer.setWindowTitle(QStringLiteral("Mixer"));
    mixer.resize(560, 78 + 30 * nRows);
    mixer.show();
    mixer.RefreshLights();
    QApplication::processEvents();

    const QImage image = mixer.grab().toImage();
    const QString strTarget = qEnvironmentVariableIsSet("TONVELO_SCREENSHOT_DIR")
                                  ? qEnvironmentVariable("TONVELO_SCREENSHOT_DIR") +
                                        QStringLiteral("/screenshot-mixer.png")
                                  : dir.filePath(QStringLiteral("screenshot-mixer.png"));
    ASSERT_TRUE(image.save(strTarget)) << strTarget.toStdString();

    // The light cells: green on the sounding rows, dark on the others.
    QTableView& view = mixer.View();
    for (int i = 0; i < nRows; ++i) {
        const QRect cell = view.visualRect(model.index(i, MixerModel::kColumnLight));
        const QPoint centre = view.viewport()->mapTo(&mixer, cell.center());
        const QColor colour = image.pixelColor(centre);
        const bool bLit = i == nMelody || i == nDrums;
        EXPECT_EQ(colour.green() > 150 && colour.red() < 100, bLit)
            << i << " " << colour.name().toStdString();
    }
}

} // namespace
