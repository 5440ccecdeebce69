/*
 * Turns the failed opens of a MidiPlay into text, and shows such a text under a fixed headline in
 * a warning box.
 */
#include "OutputWarning.h"

#include "BuiltinSynth.h"
#include "OpenFailures.h"
#include "WholePath.h"

#include <QMessageBox>

QString OpenFailureDetail(const MidiPlay& play) {
    return QString::fromStdString(DescribeOpenFailures(play)).trimmed();
}

void ShowOutputWarning(QWidget* pParent, const QString& strDetail) {
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Tonvelo"),
                    QStringLiteral("Can't open MIDI output."), QMessageBox::Ok, pParent);
    // The only path these reasons name is the synthesizer's SoundFont.
    box.setInformativeText(KeepPathsWhole(
        strDetail, {QString::fromStdString(platform::SoundFontNamedIn(strDetail.toStdString()))}));
    // Blocks the caller until the box is closed, while events go on being handled.
    box.exec();
}
