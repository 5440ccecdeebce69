#include "OutputReadiness.h"

#include "MidiOut.h"

#include <QCoreApplication>

COutputReadiness& COutputReadiness::Instance() {
    static COutputReadiness readiness;
    return readiness;
}

COutputReadiness::COutputReadiness() {
    // The news comes on a device's own thread; the application object, which lives on the
    // window's thread for the whole run, carries it over.
    platform::MidiOutSetReadyCallback([] {
        if (QCoreApplication* app = QCoreApplication::instance())
            QMetaObject::invokeMethod(
                app, [] { emit Instance().ready(); }, Qt::QueuedConnection);
    });
}

COutputReadiness::~COutputReadiness() {
    platform::MidiOutSetReadyCallback(nullptr);
}
