// The program's command line: tonvelo [FILE], --help, --version.
#pragma once

#include <string>
#include <vector>

struct CommandLine {
    enum class Action { Run, Help, Version, Fail };
    Action action = Action::Run;
    std::string strFile;    // as given, in the system's encoding; empty for none
    std::string strMessage; // for Fail: what was wrong, one line
};

// Reads the arguments after the program's name. "--" ends the options, so that a file whose
// name begins with "-" can be given.
CommandLine ParseCommandLine(const std::vector<std::string>& args);

inline constexpr char kCommandLineHelp[] =
    "Usage: tonvelo [FILE]\n"
    "Plays Standard MIDI Files (.mid). FILE, when given, is opened at start.\n"
    "\n"
    "  --help     show this help and exit\n"
    "  --version  show the version and exit\n";
inline constexpr char kCommandLineVersion[] = "Tonvelo 1.0\n";
// Exit status of a command line that is wrong.
inline constexpr int kCommandLineFailStatus = 2;
