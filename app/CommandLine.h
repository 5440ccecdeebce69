// The program's command line: tonvelo [FILE|FOLDER|PLAYLIST]..., --help, --version.
#pragma once

#include <string>
#include <vector>

struct CommandLine {
    enum class Action { Run, Help, Version, Fail };
    Action action = Action::Run;
    std::vector<std::string> files; // as given, in order, in the system's encoding
    std::string strMessage;         // for Fail: what was wrong, one line
};

// Reads the arguments after the program's name. "--" ends the options, so that a file whose
// name begins with "-" can be given.
CommandLine ParseCommandLine(const std::vector<std::string>& args);

inline constexpr char kCommandLineHelp[] =
    "Usage: tonvelo [FILE|FOLDER|PLAYLIST]...\n"
    "Plays Standard MIDI Files (.mid). The files named, the MIDI files of the folders and the\n"
    "songs of the M3U playlists form the queue, in the order given, and the first one opens.\n"
    "Without any, the queue of the last run comes back.\n"
    "\n"
    "  --help     show this help and exit\n"
    "  --version  show the version and exit\n";
// "Tonvelo " and the build's version.
extern const char kCommandLineVersion[];
// Exit status of a command line that is wrong.
inline constexpr int kCommandLineFailStatus = 2;
