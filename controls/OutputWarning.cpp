#include "OutputWarning.h"

#include "OpenFailures.h"

#include <QMessageBox>

QString OpenFailureDetail(const MidiPlay& play) {
    return QString::fromStdString(DescribeOpenFailures(play)).trimmed();
}

void ShowOutputWarning(QWidget* pParent, const QString& strDetail) {
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Tonvelo"),
                    QStringLiteral("Can't open MIDI output."), QMessageBox::Ok, pParent);
    box.setInformativeText(strDetail);
    box.exec();
}
