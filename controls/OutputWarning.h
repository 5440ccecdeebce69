// The warning shown when MIDI output does not open: which device and why.
#pragma once

#include <QString>

class MidiPlay;
class QWidget;

// One line per port of the player's latest OpenPorts that did not open: "name: reason". Empty
// when every port opened.
QString OpenFailureDetail(const MidiPlay& play);

// The modal box: caption "Tonvelo", "Can't open MIDI output.", and the detail below.
void ShowOutputWarning(QWidget* pParent, const QString& strDetail);
