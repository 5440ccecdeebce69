// The port side of the player: opening, closing and sending.
#include <algorithm>
#include <utility>

#include "Clock.h"
#include "Timer.h"

#include "MidiPlay.h"

using namespace platform;

int MidiPlay::OpenPorts() {
    ClosePorts();
    for (std::string& strError : m_aOpenError)
        strError.clear();
    const auto open = [this](int nSlot, std::uint32_t uDeviceId) {
        if (MidiOutOpen(&m_aPort[nSlot], uDeviceId) == 0) {
            m_aMarks[std::size_t(nSlot)] = MidiOutChannelMarks(uDeviceId);
            return 0;
        }
        m_aOpenError[nSlot] = MidiOutGetOpenError();
        return 1;
    };
    if (m_nDevices <= 0) return open(0, kMidiMapper);
    int nResult = 0;
    // A device that fails leaves its slot closed; the others still open.
    for (int i = 0; i < std::min(m_nDevices, kMaxPorts); ++i)
        if (open(i, m_aDeviceId[i]) != 0) nResult = 1;
    return nResult;
}

void MidiPlay::ClosePorts() {
    m_bPortsHandedOver = false;
    for (auto& pMarks : m_aMarks)
        pMarks.reset();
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

void MidiPlay::MarkSent(int nPort, std::uint32_t dwMsg) {
    const std::uint32_t dwKind = dwMsg & 0xF0;
    if (dwKind != 0xB0 && dwKind != 0xC0 && dwKind != 0xE0) return;
    const auto mark = [&](int nTarget) {
        if (const auto& pMarks = m_aMarks[std::size_t(SlotOf(nTarget))]) pMarks->Mark(dwMsg);
    };
    if (nPort >= 0) return mark(nPort);
    const int nPorts = m_nDevices > 0 ? std::min(m_nDevices, kMaxPorts) : 1;
    for (int i = 0; i < nPorts; ++i)
        mark(i);
}

int MidiPlay::SendShort(int nPort, std::uint32_t dwMsg, DueTime dwDueMs) {
    MarkSent(nPort, dwMsg);
    return SendToTargets(nPort, [dwMsg, dwDueMs](MidiOutHandle hTarget) {
        return dwDueMs ? MidiOutShortMsgAt(hTarget, dwMsg, *dwDueMs)
                       : MidiOutShortMsg(hTarget, dwMsg);
    });
}

int MidiPlay::SendLong(int nPort, const std::uint8_t* pData, std::uint32_t dwLength,
                       DueTime dwDueMs) {
    // The header lives for this call only; the bytes are the caller's, and an output that
    // holds a message back for its due time keeps a copy of its own.
    return SendToTargets(nPort, [pData, dwLength, dwDueMs](MidiOutHandle hTarget) {
        MidiOutHeader header = {pData, dwLength, 0};
        MidiOutPrepareHeader(hTarget, &header);
        const int nResult = dwDueMs ? MidiOutLongMsgAt(hTarget, &header, *dwDueMs)
                                    : MidiOutLongMsg(hTarget, &header);
        MidiOutUnprepareHeader(hTarget, &header);
        return nResult;
    });
}

void MidiPlay::TakePortsFrom(MidiPlay& previous) {
    ClosePorts();
    LockGuard lock(previous.m_hLock);
    if (previous.m_nState.load() == kPlaying) {
        if (previous.m_nTimerId != 0) {
            TimeKillEvent(previous.m_nTimerId);
            previous.m_nTimerId = 0;
        }
        previous.EndSoundingNotes();
    }
    previous.m_nState.store(kStopped);
    previous.m_dwPosition.store(0);
    m_nDevices = previous.m_nDevices;
    m_aDeviceId = previous.m_aDeviceId;
    m_aOpenError = previous.m_aOpenError;
    m_aPort = std::exchange(previous.m_aPort, {});
    m_aMarks = std::exchange(previous.m_aMarks, {});
    previous.m_bPortsHandedOver = false;
    m_bPortsHandedOver = std::any_of(m_aPort.begin(), m_aPort.end(),
                                     [](MidiOutHandle hPort) { return hPort != nullptr; });
}

void MidiPlay::EndSoundingNotes() {
    // Due now, so that at an output that schedules they cannot overtake a note-on still
    // waiting for its time. Which port a note went to is not kept: every port of the list gets
    // the note-off, which ends nothing where the note does not sound.
    const std::uint32_t dwNow = GetTickCount();
    for (int c = 0; c < 16; ++c)
        for (std::int16_t& nSounding : m_aSoundingNote[c]) {
            if (nSounding < 0) continue;
            SendShort(-1, 0x80u | std::uint32_t(c) | std::uint32_t(nSounding) << 8, dwNow);
            nSounding = -1;
        }
}
