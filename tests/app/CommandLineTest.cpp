#include "CommandLine.h"

#include <gtest/gtest.h>

namespace {

using Action = CommandLine::Action;

struct CommandLineCase {
    const char* pszName;
    std::vector<std::string> args;
    Action action;
    std::string strFile;
    std::string strMessage;
};

class CommandLineTest : public ::testing::TestWithParam<CommandLineCase> {};

TEST_P(CommandLineTest, ReadsTheArguments) {
    const CommandLineCase& c = GetParam();
    const CommandLine result = ParseCommandLine(c.args);
    EXPECT_EQ(result.action, c.action);
    EXPECT_EQ(result.strFile, c.strFile);
    EXPECT_EQ(result.strMessage, c.strMessage);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLineTest,
    ::testing::Values(
        CommandLineCase{"Nothing", {}, Action::Run, "", ""},
        CommandLineCase{"AFile", {"song.mid"}, Action::Run, "song.mid", ""},
        CommandLineCase{"SpacesAndUtf8",
                        {"Lieder f\xC3\xBCr/mein Lied.mid"},
                        Action::Run,
                        "Lieder f\xC3\xBCr/mein Lied.mid",
                        ""},
        CommandLineCase{"Help", {"--help"}, Action::Help, "", ""},
        CommandLineCase{"HelpWinsOverAFile", {"song.mid", "--help"}, Action::Help, "song.mid", ""},
        CommandLineCase{"Version", {"--version"}, Action::Version, "", ""},
        CommandLineCase{"UnknownOption", {"--play"}, Action::Fail, "", "unknown option '--play'"},
        CommandLineCase{
            "UnknownShortOption", {"-x", "song.mid"}, Action::Fail, "", "unknown option '-x'"},
        CommandLineCase{"TwoFiles",
                        {"a.mid", "b.mid"},
                        Action::Fail,
                        "a.mid",
                        "one file at a time: 'b.mid' is one too many"},
        CommandLineCase{
            "DashDashEndsOptions", {"--", "-odd name.mid"}, Action::Run, "-odd name.mid", ""},
        CommandLineCase{"LoneDashIsAFile", {"-"}, Action::Run, "-", ""},
        CommandLineCase{"EmptyName", {""}, Action::Fail, "", "the file name is empty"}),
    [](const auto& info) { return std::string(info.param.pszName); });

} // namespace
