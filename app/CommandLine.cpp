/*
 * Walks the arguments once, from left to right: files collect in the order given, and the first
 * wrong argument ends the walk with Fail.
 */
#include "CommandLine.h"

#include "TonveloVersion.h"

const char kCommandLineVersion[] = "Tonvelo " TONVELO_VERSION "\n";

CommandLine ParseCommandLine(const std::vector<std::string>& args) {
    CommandLine result;
    const auto fail = [&result](std::string strMessage) {
        result.action = CommandLine::Action::Fail;
        result.strMessage = std::move(strMessage);
        return result;
    };
    bool bOptionsEnded = false;
    for (const std::string& arg : args) {
        if (!bOptionsEnded && arg == "--") {
            bOptionsEnded = true;
        } else if (!bOptionsEnded && (arg == "--help" || arg == "-h")) {
            // The first of --help and --version wins: "--version --help" stays Version. An unknown
            // option after them still makes it Fail.
            if (result.action == CommandLine::Action::Run)
                result.action = CommandLine::Action::Help;
        } else if (!bOptionsEnded && arg == "--version") {
            if (result.action == CommandLine::Action::Run)
                result.action = CommandLine::Action::Version;
        } else if (!bOptionsEnded && arg.size() > 1 && arg[0] == '-') {
            return fail("unknown option '" + arg + "'");
        } else if (arg.empty()) {
            return fail("the file name is empty");
        } else {
            // A lone "-" lands here too, as does a second "--".
            result.files.push_back(arg);
        }
    }
    return result;
}
