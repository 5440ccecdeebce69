// Finding the saved output again by its name when the device list has changed.
#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include "CaptureDevice.h"
#include "MidiOut.h"
#include "OutputPortName.h"

namespace {

using Names = std::vector<std::string>;
// Expected result when no port in the list may be taken for the saved one.
constexpr std::nullopt_t kGone = std::nullopt;

struct AddressCase {
    const char* pszName;
    const char* pszWithout;
};

class ClientPortAddressTest : public ::testing::TestWithParam<AddressCase> {};

TEST_P(ClientPortAddressTest, OnlyATrailingClientPortAddressIsCut) {
    EXPECT_EQ(platform::WithoutClientPortAddress(GetParam().pszName), GetParam().pszWithout);
}

// An address is cut only when it is a space, digits, a colon and digits at the very end. "Synth
// 24:" and "Synth :0" each lack one number, "2a" is not all digits, and "Synth24:0" and "24:0"
// have no space in front. The space goes with the address, so " 24:0" leaves an empty string.
INSTANTIATE_TEST_SUITE_P(
    Names, ClientPortAddressTest,
    ::testing::Values(
        AddressCase{"USB Keyboard:USB Keyboard MIDI 1 24:0", "USB Keyboard:USB Keyboard MIDI 1"},
        AddressCase{"Synth 128:10", "Synth"}, AddressCase{"Synth", "Synth"},
        AddressCase{"fluidsynth:midi_00", "fluidsynth:midi_00"},
        AddressCase{"Synth 24:", "Synth 24:"}, AddressCase{"Synth :0", "Synth :0"},
        AddressCase{"Synth 2a:0", "Synth 2a:0"}, AddressCase{"Synth24:0", "Synth24:0"},
        AddressCase{"24:0", "24:0"}, AddressCase{" 24:0", ""},
        AddressCase{"Built-in Synthesizer", "Built-in Synthesizer"}, AddressCase{"", ""}));

// nNow is the saved position, which may be absent or out of date; nFound is the position expected
// back. pszWhat also becomes part of the test's name, so it must differ from case to case.
struct FindCase {
    const char* pszWhat;
    Names names;
    std::string strSaved;
    std::optional<std::size_t> nNow;
    std::optional<std::size_t> nFound;
};

class FindPortByNameTest : public ::testing::TestWithParam<FindCase> {};

TEST_P(FindPortByNameTest, FindsTheSavedPortOrNone) {
    const FindCase& c = GetParam();
    EXPECT_EQ(platform::FindPortByName(c.names, c.strSaved, c.nNow), c.nFound) << c.pszWhat;
}

// The keyboard sits at position 2 with address 28:0, while the saved name says 24:0, so only a
// comparison without addresses can find it.
const Names kKeyboardBack = {"Built-in Synthesizer", "Midi Through:Midi Through Port-0 14:0",
                             "USB Keyboard:USB Keyboard MIDI 1 28:0", "fluidsynth:midi_00"};

// Full names are tried first: the saved position wins if its name is equal, otherwise the first
// equal name. Only then are names compared without their addresses, and both must have had one.
// That match has to be unique: "Synth 20:0" and "Synth 28:0" both shorten to "Synth", so neither
// is taken for "Synth 24:0", even with position 0 saved.
INSTANTIATE_TEST_SUITE_P(
    Lists, FindPortByNameTest,
    ::testing::Values(
        FindCase{"still where it was", {"A", "B", "C"}, "B", 1, 1},
        FindCase{"moved down when a port came before it", {"A", "New", "B"}, "B", 1, 2},
        FindCase{"moved up when a port before it left", {"B", "C"}, "B", 1, 0},
        FindCase{"no number saved", {"A", "B"}, "B", std::nullopt, 1},
        FindCase{"number past the list", {"A", "B"}, "A", 7, 0},
        FindCase{"the saved entry keeps its place among equal names", {"B", "B"}, "B", 1, 1},
        FindCase{"the first of equal names otherwise", {"A", "B", "B"}, "B", 0, 1},
        FindCase{"gone", {"A", "C"}, "B", 1, kGone},
        FindCase{"gone from an empty list", {}, "B", 0, kGone},
        FindCase{"plugged in again under a new address", kKeyboardBack,
                 "USB Keyboard:USB Keyboard MIDI 1 24:0", 2, 2},
        FindCase{"a new address and a new place",
                 {"USB Keyboard:USB Keyboard MIDI 1 28:0"},
                 "USB Keyboard:USB Keyboard MIDI 1 24:0",
                 3,
                 0},
        FindCase{"the full name wins over the name without address",
                 {"Synth 20:0", "Synth 24:0"},
                 "Synth 24:0",
                 0,
                 1},
        FindCase{"two of the same device: cannot tell",
                 {"Synth 20:0", "Synth 28:0"},
                 "Synth 24:0",
                 0,
                 kGone},
        FindCase{"a port without address does not stand in", {"Synth"}, "Synth 24:0", 0, kGone},
        FindCase{
            "a saved name without address matches only in full", {"Synth 24:0"}, "Synth", 0, kGone},
        FindCase{"another port of the same client",
                 {"Synth:Port 2 24:1"},
                 "Synth:Port 1 24:0",
                 0,
                 kGone}),
    [](const auto& info) {
        // GoogleTest accepts only letters, digits and underscores in these names, so "no number
        // saved" turns into "no_number_saved".
        std::string strName;
        for (const char c : std::string(info.param.pszWhat))
            strName += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return strName;
    });

// The device list as it changes between runs of the program, through the output service.
TEST(FollowSavedOutputPortTest, FollowsThePortThroughAChangingListAndSaysWhenItIsGone) {
    // The number and the name are both input and output: each step starts from what the previous
    // one left in them.
    platform::CaptureMidiOut out(Names{"Synth", "Keys 24:0", "Drums"});
    std::int32_t nDevice = 1;
    std::string strName = "Keys 24:0";

    // A JACK program started: its port comes first.
    out.SetDeviceNames({"Synth", "jack:in", "Keys 24:0", "Drums"});
    EXPECT_TRUE(platform::FollowSavedOutputPort(nDevice, strName));
    EXPECT_EQ(nDevice, 2);
    EXPECT_EQ(strName, "Keys 24:0");

    // Plugged in again: a new address, at the end.
    out.SetDeviceNames({"Synth", "Drums", "Keys 32:0"});
    // The number happens to stay 2, but the name takes on the new address, so the next search
    // looks for "Keys 32:0" in full.
    EXPECT_TRUE(platform::FollowSavedOutputPort(nDevice, strName));
    EXPECT_EQ(nDevice, 2);
    EXPECT_EQ(strName, "Keys 32:0");

    // Unplugged: the number stays, pointing at nothing that the name could be taken for.
    out.SetDeviceNames({"Synth", "Drums", "Other 40:0"});
    // Position 2 now holds "Other 40:0". Going by the number alone would pick that port, so the
    // result is false and both values are left as they were.
    EXPECT_FALSE(platform::FollowSavedOutputPort(nDevice, strName));
    EXPECT_EQ(nDevice, 2);
    EXPECT_EQ(strName, "Keys 32:0");
    EXPECT_EQ(platform::PortGoneDetail(strName), "the port Keys 32:0 is gone");
}

// With an empty name there is nothing to search for: the number is kept and the name is filled in
// from the list. Numbers outside the list, 5 and -1, also return true, but the name stays empty.
TEST(FollowSavedOutputPortTest, WithoutASavedNameTheNumberNamesThePort) {
    platform::CaptureMidiOut out(Names{"Synth", "Keys 24:0"});
    for (const auto& [nSaved, strExpected] :
         {std::pair{1, "Keys 24:0"}, std::pair{5, ""}, std::pair{-1, ""}}) {
        std::int32_t nDevice = nSaved;
        std::string strName;
        EXPECT_TRUE(platform::FollowSavedOutputPort(nDevice, strName)) << nSaved;
        EXPECT_EQ(nDevice, nSaved);
        EXPECT_EQ(strName, strExpected);
    }
}

// Opening goes by position in the current list, whereas Device() keeps the numbers devices got
// when they first appeared. B remains Device(1), and C becomes Device(2) although the list shows
// it at position 0.
TEST(CaptureMidiOutTest, AChangedListKeepsEachDeviceByName) {
    platform::CaptureMidiOut out(Names{"A", "B"});
    out.SetDeviceNames({"C", "B"});
    EXPECT_EQ(platform::MidiOutDeviceNames(), (Names{"C", "B"}));
    platform::MidiOutHandle hOut = nullptr;
    ASSERT_EQ(platform::MidiOutOpen(&hOut, 1), 0);
    EXPECT_EQ(out.DeviceNamed("B").OpenHandles(), 1);
    EXPECT_EQ(&out.DeviceNamed("B"), &out.Device(1));
    EXPECT_EQ(&out.DeviceNamed("C"), &out.Device(2));
    platform::MidiOutClose(hOut);
    // A name that was never in a list throws; asking for it does not create a device.
    EXPECT_THROW(out.DeviceNamed("D"), std::out_of_range);
}

} // namespace
