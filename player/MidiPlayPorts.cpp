// The port side of the player: opening, closing and sending.
#include <algorithm>

#include "MidiPlay.h"

using namespace platform;

int MidiPlay::OpenPorts() {
    ClosePorts();
    if (m_nDevices <= 0) return MidiOutOpen(&m_aPort[0], kMidiMapper) == 0 ? 0 : 1;
    int nResult = 0;
    // A device that fails leaves its slot closed; the others still open.
    for (int i = 0; i < std::min(m_nDevices, kMaxPorts); ++i)
        if (MidiOutOpen(&m_aPort[i], m_aDeviceId[i]) != 0) nResult = 1;
    return nResult;
}

void MidiPlay::ClosePorts() {
    // The reset is what silences the notes still sounding after Stop or Pause.
    for (MidiOutHandle& hPort : m_aPort) {
        if (!hPort) continue;
        MidiOutReset(hPort);
        MidiOutClose(hPort);
        hPort = nullptr;
    }
}

int MidiPlay::SlotOf(int nPort) const {
    return nPort >= 0 && nPort < kMaxPorts && m_aPort[std::size_t(nPort)] ? nPort : 0;
}

MidiOutHandle MidiPlay::TargetOf(int nPort) const {
    if (nPort < kMaxPorts && m_aPort[nPort]) return m_aPort[nPort];
    return m_aPort[0];
}

// One port, or all of the list: a slot without its own port sends to port 0 again, and the
// result is 0 only when every slot reached a port that took the message.
template <typename Send> int MidiPlay::SendToTargets(int nPort, Send send) const {
    if (nPort >= 0) {
        const MidiOutHandle hTarget = TargetOf(nPort);
        return hTarget && send(hTarget) == 0 ? 0 : 1;
    }
    const int nPorts = m_nDevices > 0 ? std::min(m_nDevices, kMaxPorts) : 1;
    int nSent = 0;
    for (int i = 0; i < nPorts; ++i) {
        const MidiOutHandle hTarget = TargetOf(i);
        if (hTarget && send(hTarget) == 0) ++nSent;
    }
    return nSent == nPorts ? 0 : 1;
}

int MidiPlay::SendShort(int nPort, std::uint32_t dwMsg) {
    return SendToTargets(
        nPort, [dwMsg](MidiOutHandle hTarget) { return MidiOutShortMsg(hTarget, dwMsg); });
}

int MidiPlay::SendLong(int nPort, const std::uint8_t* pData, std::uint32_t dwLength) {
    // The header lives for this call only; the bytes are the caller's and are not copied.
    return SendToTargets(nPort, [pData, dwLength](MidiOutHandle hTarget) {
        MidiOutHeader header = {pData, dwLength, 0};
        MidiOutPrepareHeader(hTarget, &header);
        const int nResult = MidiOutLongMsg(hTarget, &header);
        MidiOutUnprepareHeader(hTarget, &header);
        return nResult;
    });
}
