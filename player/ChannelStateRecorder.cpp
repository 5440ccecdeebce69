// The compact channel state that a chase sends in place of the song's history.
#include "ChannelStateRecorder.h"

#include <algorithm>

namespace {
constexpr std::uint8_t kBankMsb = 0;
constexpr std::uint8_t kDataEntry = 6;
constexpr std::uint8_t kVolume = 7;
constexpr std::uint8_t kBankLsb = 32;
constexpr std::uint8_t kDataEntryFine = 38;
constexpr std::uint8_t kVolumeFine = 39;
constexpr std::uint8_t kDataIncrement = 96;
constexpr std::uint8_t kDataDecrement = 97;
constexpr std::uint8_t kNrpnLsb = 98;
constexpr std::uint8_t kNrpnMsb = 99;
constexpr std::uint8_t kRpnLsb = 100;
constexpr std::uint8_t kRpnMsb = 101;
constexpr std::uint8_t kResetAllControllers = 121;
constexpr std::uint8_t kNull = 0x7F;

// Controllers that the replay sends in a place of their own (bank, parameters) or never.
bool IsPlainController(int nController) {
    switch (nController) {
    case kBankMsb:
    case kBankLsb:
    case kDataEntry:
    case kDataEntryFine:
    case kVolume:
    case kVolumeFine:
    case kDataIncrement:
    case kDataDecrement:
    case kNrpnLsb:
    case kNrpnMsb:
    case kRpnLsb:
    case kRpnMsb:
        return false;
    default:
        return true;
    }
}

std::uint32_t ControlChange(int nChannel, int nController, int nValue) {
    return 0xB0u | std::uint32_t(nChannel) | std::uint32_t(nController) << 8 |
           std::uint32_t(nValue) << 16;
}
} // namespace

bool IsReceiverResetSysEx(const std::uint8_t* pData, std::uint32_t dwLength) {
    if (!pData || dwLength < 6 || pData[0] != 0xF0) return false;
    const auto at = [&](std::uint32_t i) { return i < dwLength ? int(pData[i]) : -1; };
    // Universal non-real-time, General MIDI: 1 System On, 2 System Off, 3 GM2 System On.
    if (at(1) == 0x7E && at(3) == 0x09) return at(4) >= 1 && at(4) <= 3;
    // Roland GS, data set to address 40 00 7F (GS reset) or 00 00 7F (system mode set).
    if (at(1) == 0x41 && at(3) == 0x42 && at(4) == 0x12)
        return (at(5) == 0x40 || at(5) == 0x00) && at(6) == 0x00 && at(7) == 0x7F;
    // Yamaha XG, parameter change at 00 00 7E (XG System On) or 00 00 7F (all parameters).
    if (at(1) == 0x43 && (at(2) & 0xF0) == 0x10 && at(3) == 0x4C)
        return at(4) == 0x00 && at(5) == 0x00 && (at(6) == 0x7E || at(6) == 0x7F);
    return false;
}

void ChannelStateRecorder::Channel::Clear() {
    aController.fill(kUnset);
    nProgram = nBankMsb = nBankLsb = kUnset;
    nBendLsb = nBendMsb = kUnset;
    aSelect.fill(kUnset);
    selection = Selection::None;
    parameters.clear();
}

void ChannelStateRecorder::ForgetSlot(int nSlot) {
    for (Channel& channel : m_Slots.at(std::size_t(nSlot)))
        channel.Clear();
}

void ChannelStateRecorder::AssumeDefaultController(int nSlot, int nChannel, int nController) {
    Channel& channel = m_Slots.at(std::size_t(nSlot)).at(std::size_t(nChannel));
    if (nController < 0 || nController >= int(channel.aController.size()) ||
        !IsPlainController(nController))
        return;
    std::uint8_t& nValue = channel.aController[std::size_t(nController)];
    if (nValue != kUnset) return;
    // The power-on values of General MIDI receivers: balance and pan centred, expression full,
    // the sound controllers centred, reverb send 40; all others 0.
    if (nController == 8 || nController == 10 || (nController >= 71 && nController <= 79))
        nValue = 64;
    else if (nController == 11)
        nValue = 127;
    else if (nController == 91)
        nValue = 40;
    else
        nValue = 0;
}

void ChannelStateRecorder::AssumeDefaultProgram(int nSlot, int nChannel, bool bBank) {
    Channel& channel = m_Slots.at(std::size_t(nSlot)).at(std::size_t(nChannel));
    if (channel.nProgram != kUnset) return;
    channel.nProgram = 0;
    if (bBank) channel.nBankMsb = channel.nBankLsb = 0;
}

void ChannelStateRecorder::RecordPitchBend(int nSlot, std::uint32_t dwMsg) {
    if ((dwMsg & 0xF0) != 0xE0) return;
    Channel& channel = m_Slots.at(std::size_t(nSlot))[dwMsg & 0x0F];
    channel.nBendLsb = std::uint8_t((dwMsg >> 8) & 0x7F);
    channel.nBendMsb = std::uint8_t((dwMsg >> 16) & 0x7F);
}

void ChannelStateRecorder::AssumeCentredBend(int nSlot, int nChannel) {
    Channel& channel = m_Slots.at(std::size_t(nSlot)).at(std::size_t(nChannel));
    if (channel.nBendMsb != kUnset) return;
    channel.nBendLsb = 0x00;
    channel.nBendMsb = 0x40;
}

void ChannelStateRecorder::Record(int nSlot, std::uint32_t dwMsg) {
    Channel& channel = m_Slots.at(std::size_t(nSlot))[dwMsg & 0x0F];
    const auto d1 = std::uint8_t((dwMsg >> 8) & 0x7F);
    const auto d2 = std::uint8_t((dwMsg >> 16) & 0x7F);
    switch (dwMsg & 0xF0) {
    case 0xC0:
        // The bank takes effect with the program change, and stays with it.
        channel.nProgram = d1;
        channel.nBankMsb = channel.aController[kBankMsb];
        channel.nBankLsb = channel.aController[kBankLsb];
        break;
    case 0xB0:
        RecordController(channel, d1, d2);
        break;
    default:
        break;
    }
}

void ChannelStateRecorder::RecordController(Channel& channel, std::uint8_t nController,
                                            std::uint8_t nValue) {
    if (nController == kResetAllControllers) {
        // What a receiver resets (the others keep their values): modulation, expression, the
        // four pedals, and the parameter selection, which becomes null.
        channel.aController[1] = 0;
        channel.aController[11] = 127;
        for (int nPedal = 64; nPedal <= 67; ++nPedal)
            channel.aController[std::size_t(nPedal)] = 0;
        channel.aSelect.fill(kNull);
        channel.selection = Selection::Registered;
        return;
    }
    // The other channel mode messages (sounds and notes off, local control, omni, mono, poly)
    // are no state to replay; 7 and 39 are the player's own.
    if (nController >= 120 || nController == kVolume || nController == kVolumeFine) return;
    switch (nController) {
    case kRpnMsb:
    case kRpnLsb:
    case kNrpnMsb:
    case kNrpnLsb: {
        const bool bNonRegistered = nController == kNrpnMsb || nController == kNrpnLsb;
        const std::size_t nPair = bNonRegistered ? 2 : 0;
        const bool bMsb = nController == kRpnMsb || nController == kNrpnMsb;
        channel.aSelect[nPair + (bMsb ? 0 : 1)] = nValue;
        // A half never written counts as 0, in the number and in the replay alike.
        if (channel.aSelect[nPair] == kUnset) channel.aSelect[nPair] = 0;
        if (channel.aSelect[nPair + 1] == kUnset) channel.aSelect[nPair + 1] = 0;
        channel.selection = bNonRegistered ? Selection::NonRegistered : Selection::Registered;
        return;
    }
    case kDataEntry:
    case kDataEntryFine:
        RecordDataEntry(channel, nController, nValue);
        return;
    case kDataIncrement:
    case kDataDecrement:
        return;
    default:
        channel.aController[nController] = nValue;
        return;
    }
}

void ChannelStateRecorder::RecordDataEntry(Channel& channel, std::uint8_t nController,
                                           std::uint8_t nValue) {
    if (channel.selection == Selection::None) return;
    const bool bNonRegistered = channel.selection == Selection::NonRegistered;
    const std::size_t nPair = bNonRegistered ? 2 : 0;
    const std::uint8_t nMsb = channel.aSelect[nPair];
    const std::uint8_t nLsb = channel.aSelect[nPair + 1];
    if (nMsb == kNull && nLsb == kNull) return; // the null parameter takes no data
    auto it = std::find_if(channel.parameters.begin(), channel.parameters.end(),
                           [&](const Parameter& parameter) {
                               return parameter.bNonRegistered == bNonRegistered &&
                                      parameter.nMsb == nMsb && parameter.nLsb == nLsb;
                           });
    if (it == channel.parameters.end())
        it = channel.parameters.insert(it, Parameter{bNonRegistered, nMsb, nLsb});
    (nController == kDataEntry ? it->nData : it->nDataFine) = nValue;
}

void ChannelStateRecorder::AppendReplay(int nSlot, std::vector<std::uint32_t>& messages) const {
    const auto& channels = m_Slots.at(std::size_t(nSlot));
    for (int c = 0; c < 16; ++c) {
        const Channel& channel = channels[std::size_t(c)];
        const auto send = [&](int nController, std::uint8_t nValue) {
            if (nValue != kUnset) messages.push_back(ControlChange(c, nController, nValue));
        };
        if (channel.nProgram != kUnset) {
            send(kBankMsb, channel.nBankMsb);
            send(kBankLsb, channel.nBankLsb);
            messages.push_back(0xC0u | std::uint32_t(c) | std::uint32_t(channel.nProgram) << 8);
        }
        // A bank select after the last program change waits for the next one.
        const bool bProgram = channel.nProgram != kUnset;
        if (!bProgram || channel.aController[kBankMsb] != channel.nBankMsb)
            send(kBankMsb, channel.aController[kBankMsb]);
        if (!bProgram || channel.aController[kBankLsb] != channel.nBankLsb)
            send(kBankLsb, channel.aController[kBankLsb]);
        for (int n = 0; n < int(channel.aController.size()); ++n)
            if (IsPlainController(n)) send(n, channel.aController[std::size_t(n)]);
        for (const Parameter& parameter : channel.parameters) {
            send(parameter.bNonRegistered ? kNrpnMsb : kRpnMsb, parameter.nMsb);
            send(parameter.bNonRegistered ? kNrpnLsb : kRpnLsb, parameter.nLsb);
            send(kDataEntry, parameter.nData);
            send(kDataEntryFine, parameter.nDataFine);
        }
        if (channel.nBendMsb != kUnset)
            messages.push_back(0xE0u | std::uint32_t(c) | std::uint32_t(channel.nBendLsb) << 8 |
                               std::uint32_t(channel.nBendMsb) << 16);
        // The selection the song left: the other pair first, since writing a pair selects it.
        if (channel.selection == Selection::None) continue;
        const bool bNonRegistered = channel.selection == Selection::NonRegistered;
        const std::size_t nActive = bNonRegistered ? 2 : 0;
        const std::size_t nOther = bNonRegistered ? 0 : 2;
        send(nOther == 0 ? kRpnMsb : kNrpnMsb, channel.aSelect[nOther]);
        send(nOther == 0 ? kRpnLsb : kNrpnLsb, channel.aSelect[nOther + 1]);
        send(nActive == 0 ? kRpnMsb : kNrpnMsb, channel.aSelect[nActive]);
        send(nActive == 0 ? kRpnLsb : kNrpnLsb, channel.aSelect[nActive + 1]);
    }
}
