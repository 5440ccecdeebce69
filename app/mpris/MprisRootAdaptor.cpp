/*
 * Passes Raise and Quit to the service, which runs both after the reply.
 */
#include "MprisRootAdaptor.h"

#include "MprisService.h"

MprisRootAdaptor::MprisRootAdaptor(MprisService& service)
    : QDBusAbstractAdaptor(&service), m_service(service) {}

void MprisRootAdaptor::Raise() {
    m_service.Raise();
}

void MprisRootAdaptor::Quit() {
    m_service.Quit();
}
