// What the channels of a MIDI receiver hold after a stretch of a song has been sent to it, kept
// compact: the program with its bank, the last value of each controller and the registered and
// non-registered parameters. Starting in the middle of a song sends this state instead of the
// song's history, which could flood a 31.25 kbit/s port with controller sweeps.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

// True for the system-exclusive messages that put a receiver back to its power-on state
// (GM System On and Off, GM2 System On, the GS reset and mode set, XG System On and XG
// All Parameters Reset), which also clear what the channels held.
bool IsReceiverResetSysEx(const std::uint8_t* pData, std::uint32_t dwLength);

class ChannelStateRecorder {
public:
    static constexpr int kSlots = 4; // one receiver per output port of the player

    // Takes a channel message that went to the receiver of nSlot, in the order sent. Notes,
    // pressure, pitch bend and the channel-volume controllers 7 and 39 are not recorded.
    void Record(int nSlot, std::uint32_t dwMsg);
    // Takes a pitch bend that went to the receiver; only a player that sends bends records them.
    void RecordPitchBend(int nSlot, std::uint32_t dwMsg);
    // Where no bend was recorded, the centre: a bend an earlier start left must not stay.
    void AssumeCentredBend(int nSlot, int nChannel);
    // The receiver of nSlot was reset: its channels hold nothing recorded before.
    void ForgetSlot(int nSlot);
    // Where nothing was recorded, records the value a receiver starts with: for a controller
    // (not bank select) or for the program (0, of bank 0 when bBank). An earlier start may
    // have left another value there, which playing from 0 would not have.
    void AssumeDefaultController(int nSlot, int nChannel, int nController);
    void AssumeDefaultProgram(int nSlot, int nChannel, bool bBank);
    // Appends the messages that bring the receiver's channels to the recorded state: per
    // channel the bank and program, the controllers, the parameters, and last the parameter
    // selection the song left.
    void AppendReplay(int nSlot, std::vector<std::uint32_t>& messages) const;

private:
    static constexpr std::uint8_t kUnset = 0xFF;

    enum class Selection : std::uint8_t { None, Registered, NonRegistered };

    struct Parameter {
        bool bNonRegistered;
        std::uint8_t nMsb, nLsb;         // the parameter number
        std::uint8_t nData = kUnset;     // data entry, controller 6
        std::uint8_t nDataFine = kUnset; // its fine part, controller 38
    };

    struct Channel {
        // The last value of each controller sent as such, kUnset when none; the bank select
        // (0 and 32) here is the one pending for the next program change.
        std::array<std::uint8_t, 120> aController;
        std::uint8_t nProgram = kUnset;
        std::uint8_t nBankMsb = kUnset; // the bank in force when the program was chosen
        std::uint8_t nBankLsb = kUnset;
        std::uint8_t nBendLsb = kUnset; // the last pitch bend
        std::uint8_t nBendMsb = kUnset;
        // The parameter number registers (101/100 and 99/98) and which pair was written last.
        std::array<std::uint8_t, 4> aSelect; // RPN msb, RPN lsb, NRPN msb, NRPN lsb
        Selection selection = Selection::None;
        std::vector<Parameter> parameters; // in the order first set

        Channel() { Clear(); }
        void Clear();
    };

    void RecordController(Channel& channel, std::uint8_t nController, std::uint8_t nValue);
    void RecordDataEntry(Channel& channel, std::uint8_t nController, std::uint8_t nValue);

    std::array<std::array<Channel, 16>, kSlots> m_Slots;
};
