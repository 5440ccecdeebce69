// The media-player service on the test's private session bus, driven from outside by playerctl
// and dbus-send while the test's event loop answers, over a target that records its commands.
#include "MprisService.h"
#include "../midi/MidiBytes.h"
#include "MidiFile.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

using Commands = std::vector<std::string>;

// Texts in failure messages as text.
void PrintTo(const QString& str, std::ostream* pOut) {
    *pOut << '"' << str.toStdString() << '"';
}

namespace {

// playerctl knows a player by what follows "org.mpris.MediaPlayer2.", which is why the tests pass
// it "tonvelo".
const QString kBusName = QStringLiteral("org.mpris.MediaPlayer2.tonvelo");
// The interface that holds the playback properties. Property calls name it as their first
// argument, and PropertiesChanged carries it as the interface whose values changed.
const QString kPlayer = QStringLiteral("org.mpris.MediaPlayer2.Player");

// Keeps what it is asked in order, and changes its state as the window would.
class RecordingTarget : public MprisTarget {
public:
    // Tests write to it directly to play a change made in the window; the service learns of it
    // through MprisSnapshot.
    MprisState m_state;
    // One text per call, with the value as the target received it, in milliseconds or percent, so
    // a test can compare the service's conversions too.
    Commands m_commands;
    // Not owned. Null until StartService sets it, and cleared again before the service is
    // destroyed.
    MprisService* m_pService = nullptr;

    MprisState MprisSnapshot() const override { return m_state; }
    void MprisPlay() override { Do("play", MprisState::Playback::Playing); }
    void MprisPause() override { Do("pause", MprisState::Playback::Paused); }
    // Recorded under its own name, not as the play or pause it comes to, so a test can tell that
    // the service passed the toggle on. A stopped song starts to play, like a paused one.
    void MprisPlayPause() override {
        Do("play-pause", m_state.ePlayback == MprisState::Playback::Playing
                             ? MprisState::Playback::Paused
                             : MprisState::Playback::Playing);
    }
    void MprisStop() override {
        Do("stop", MprisState::Playback::Stopped);
        m_state.nPositionMs = 0;
    }
    void MprisNext() override {
        m_commands.push_back("next");
        // The new id is what makes this another track: 7 becomes 8, and the track's object path on
        // the bus follows. Length, flags and playback state stay, so Metadata is the one property
        // that a client should see change.
        m_state.qwEntryId++;
        m_state.strTitle = QStringLiteral("Next song");
        m_state.nPositionMs = 0;
    }
    void MprisPrevious() override { m_commands.push_back("previous"); }
    // Tells of the jump as the window does for every jump, its slider's included.
    void MprisSeek(int64_t nPositionMs) override {
        m_commands.push_back("seek " + std::to_string(nPositionMs));
        // Stored before the service is told, so a snapshot taken during the notification already
        // has the new position.
        m_state.nPositionMs = nPositionMs;
        if (m_pService) m_pService->NotifySeeked(nPositionMs);
    }
    // Loads with the program's own reader, as the window does, so a file that is no MIDI file
    // fails here for the same reason it fails there.
    QString MprisOpenFile(const QString& strPath) override {
        // Recorded before loading, so a file that fails still shows that the request came this
        // far. The state is untouched in that case.
        m_commands.push_back("open " + strPath.toStdString());
        MidiFile file;
        if (file.Load(std::filesystem::path(strPath.toStdString())) != 0)
            return QStringLiteral("Can't open file.");
        // Far from the 7 of SongState, so a song that was opened cannot be mistaken for the one
        // before.
        m_state.qwEntryId = 100;
        m_state.strPath = strPath;
        m_state.strTitle = QStringLiteral("Opened");
        m_state.nLengthMs = file.m_dwSongTime;
        m_state.ePlayback = MprisState::Playback::Playing;
        // An empty text means the file was opened; any other text is the reason it was not, which
        // the caller gets back as a D-Bus error.
        return {};
    }
    void MprisSetTempo(int nPercent) override {
        m_commands.push_back("tempo " + std::to_string(nPercent));
        m_state.nTempo = nPercent;
    }
    void MprisSetVolume(int nPercent) override {
        m_commands.push_back("volume " + std::to_string(nPercent));
        m_state.nVolume = nPercent;
    }
    void MprisSetRepeat(MprisState::Repeat eRepeat) override {
        // Indexed by the value of the enum, so the order here must match that of
        // MprisState::Repeat.
        static const char* const kNames[] = {"Off", "One", "All"};
        m_commands.push_back(std::string("repeat ") + kNames[int(eRepeat)]);
        m_state.eRepeat = eRepeat;
    }
    void MprisSetShuffle(bool bShuffle) override {
        m_commands.push_back(bShuffle ? "shuffle 1" : "shuffle 0");
        m_state.bShuffle = bShuffle;
    }
    void MprisRaise() override { m_commands.push_back("raise"); }
    void MprisQuit() override { m_commands.push_back("quit"); }

private:
    // Changes the playback state and nothing else; a command that also moves the position or the
    // song does that itself.
    void Do(const char* pszName, MprisState::Playback ePlayback) {
        m_commands.push_back(pszName);
        m_state.ePlayback = ePlayback;
    }
};

// A song in the middle of a queue, paused half a minute into its three minutes.
MprisState SongState() {
    MprisState state;
    state.ePlayback = MprisState::Playback::Paused;
    // The expected values in the tests are worked out from these numbers: 5 s forward from here is
    // 35000, 150 s forward is exactly the end, and id 7 makes track 6 a stale one. Change them
    // together.
    state.nPositionMs = 30'000;
    state.nLengthMs = 180'000;
    state.qwEntryId = 7;
    state.strTitle = QStringLiteral("Waltz");
    // The spaces and the # have to be escaped in a file URL, as %20 and %23; an unescaped # would
    // start the URL's fragment.
    state.strPath = QStringLiteral("/tmp/songs/Waltz in A#.mid");
    state.bCanNext = state.bCanPrevious = state.bCanPlay = state.bCanSeek = true;
    return state;
}

// Both streams are trimmed. A refused D-Bus call shows in dbus-send as a nonzero exit code with
// the error's name in strErr.
struct ToolResult {
    int nExitCode = -1;
    QString strOut;
    QString strErr;
};

// Whitespace made single spaces, so that dbus-send's indented replies read as one line.
QString Flat(const QString& str) {
    // Expected texts compared with the result must use single spaces too, also next to brackets.
    return str.simplified();
}

} // namespace

// What the service sends, seen from a connection of its own as any client would see it.
class BusListener : public QObject {
    Q_OBJECT
public:
    // The interface is kept with the values because the signal itself is shared by all interfaces
    // of the object.
    struct Change {
        QString strInterface;
        QVariantMap changed;
    };
    std::vector<Change> m_changes;
    // Positions in microseconds, as on the bus, while the target counts milliseconds.
    std::vector<qlonglong> m_seeked;

public slots:
    // Listen connects this slot by the text of its signature, so a change to the parameter types
    // must be made there as well. The list of invalidated property names is not kept.
    void OnPropertiesChanged(const QString& strInterface, const QVariantMap& changed,
                             const QStringList&) {
        m_changes.push_back({strInterface, changed});
    }
    void OnSeeked(qlonglong nPosition) { m_seeked.push_back(nPosition); }
};

class MprisServiceTest : public ::testing::Test {
protected:
    // The state is set before any service exists, so a test can still change it before calling
    // StartService.
    void SetUp() override { m_target.m_state = SongState(); }

    void TearDown() override {
        // The target's pointer goes first, so it does not point to a destroyed service while that
        // one is being taken down.
        m_target.m_pService = nullptr;
        m_pService.reset();
        // Qt keeps a named connection until it is disconnected by name. Dropping it gives the next
        // test a new one under the same name, without the match rules of this one.
        if (m_bListening) QDBusConnection::disconnectFromBus(QStringLiteral("listener"));
    }

    void StartService() {
        m_pService = std::make_unique<MprisService>(m_target);
        // Set after construction, so a jump reported by the target can reach the service from here
        // on.
        m_target.m_pService = m_pService.get();
        ASSERT_TRUE(m_pService->IsOnBus());
        // DbusSend addresses its calls to ServiceName(), so the tests wait until there is a name
        // and not just a connection.
        ASSERT_TRUE(WaitFor([&] { return !m_pService->ServiceName().isEmpty(); }));
    }

    // Spins the event loop, which the service needs to answer, until done() or five seconds.
    static bool WaitFor(const std::function<bool()>& done) {
        QElapsedTimer timer;
        timer.start();
        // The condition is tested before any event is handled, so one that already holds returns
        // at once, and one that comes true in the last pass still counts.
        while (!done()) {
            if (timer.elapsed() > 5000) return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        return true;
    }

    // Runs a tool to its end while this process goes on answering the bus.
    static ToolResult RunTool(const QString& strProgram, const QStringList& args) {
        QProcess process;
        process.start(strProgram, args);
        EXPECT_TRUE(process.waitForStarted(5000)) << strProgram.toStdString();
        // Waiting with waitForFinished would block this thread: the tool waits for a reply that
        // the service can give only while the event loop runs.
        QEventLoop loop;
        QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
        // The loop is the timer's context object, so a timer still pending when the tool has ended
        // goes away with the loop.
        QTimer::singleShot(10'000, &loop, &QEventLoop::quit);
        // A quick tool may have ended before finished was connected. The signal would then be
        // missed and the loop would run its full ten seconds, so the state is checked first.
        if (process.state() != QProcess::NotRunning) loop.exec();
        EXPECT_EQ(process.state(), QProcess::NotRunning) << strProgram.toStdString() << " hangs";
        if (process.state() != QProcess::NotRunning) {
            // Killed and waited for, so the QProcess is not destroyed with its program still
            // running.
            process.kill();
            process.waitForFinished(1000);
        }
        return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()).trimmed(),
                QString::fromUtf8(process.readAllStandardError()).trimmed()};
    }

    // Limits playerctl to this player. The name also covers instances such as
    // "tonvelo.instance123", which the test of the taken name relies on.
    ToolResult Playerctl(const QStringList& args) {
        return RunTool(QStringLiteral("playerctl"),
                       QStringList{QStringLiteral("--player=tonvelo")} + args);
    }

    // With --print-reply dbus-send waits for the answer, so a refusal reaches the exit code and
    // stderr. The destination is the name the service really got, and args begins with the method
    // because the object path comes just before it.
    ToolResult DbusSend(const QStringList& args) {
        return RunTool(QStringLiteral("dbus-send"),
                       QStringList{QStringLiteral("--session"), QStringLiteral("--print-reply"),
                                   QStringLiteral("--dest=") + m_pService->ServiceName(),
                                   QStringLiteral("/org/mpris/MediaPlayer2")} +
                           args);
    }

    // Builds the arguments for DbusSend: Rate with "double:0" becomes the method Set followed by
    // string:org.mpris.MediaPlayer2.Player, string:Rate and variant:double:0.
    static QStringList SetProperty(const QString& strName, const QString& strVariant) {
        return {QStringLiteral("org.freedesktop.DBus.Properties.Set"),
                QStringLiteral("string:") + kPlayer, QStringLiteral("string:") + strName,
                QStringLiteral("variant:") + strVariant};
    }

    void Listen() {
        QDBusConnection listener =
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("listener"));
        // Noted before the assertions below, so TearDown closes the connection even if one of them
        // ends this function early.
        m_bListening = true;
        // The empty service name accepts the signal from any sender, so it works under the plain
        // name and under an instance name. SLOT compares text: types that differ from the slot's
        // make connect return false.
        ASSERT_TRUE(listener.connect(QString(), QStringLiteral("/org/mpris/MediaPlayer2"),
                                     QStringLiteral("org.freedesktop.DBus.Properties"),
                                     QStringLiteral("PropertiesChanged"), &m_listener,
                                     SLOT(OnPropertiesChanged(QString, QVariantMap, QStringList))));
        ASSERT_TRUE(listener.connect(QString(), QStringLiteral("/org/mpris/MediaPlayer2"), kPlayer,
                                     QStringLiteral("Seeked"), &m_listener,
                                     SLOT(OnSeeked(qlonglong))));
        // The bus handles one connection's messages in order: once this answer is back, the
        // match rules above are in force.
        listener.interface()->isServiceRegistered(kBusName);
    }

    // The service holds on to this target, so the target is declared first and outlives it.
    RecordingTarget m_target;
    std::unique_ptr<MprisService> m_pService;
    BusListener m_listener;
    bool m_bListening = false;
};

TEST_F(MprisServiceTest, NameAndRootPropertiesAreOnTheBus) {
    StartService();
    EXPECT_EQ(m_pService->ServiceName(), kBusName);
    // Asked without a player name and compared as a whole, so a second player on the bus would
    // fail the test.
    const ToolResult list = RunTool(QStringLiteral("playerctl"), {QStringLiteral("--list-all")});
    EXPECT_EQ(list.strOut, QStringLiteral("tonvelo"));

    const ToolResult root = DbusSend({QStringLiteral("org.freedesktop.DBus.Properties.GetAll"),
                                      QStringLiteral("string:org.mpris.MediaPlayer2")});
    ASSERT_EQ(root.nExitCode, 0) << root.strErr.toStdString();
    const QString flat = Flat(root.strOut);
    for (const char* pszExpected :
         {R"(string "Identity" variant string "Tonvelo")",
          R"(string "DesktopEntry" variant string "tonvelo")",
          R"(string "CanQuit" variant boolean true)", R"(string "CanRaise" variant boolean true)",
          R"(string "HasTrackList" variant boolean false)",
          R"(string "SupportedUriSchemes" variant array [ string "file" ])",
          R"(string "SupportedMimeTypes" variant array [ string "audio/midi")"})
        EXPECT_TRUE(flat.contains(QLatin1String(pszExpected))) << pszExpected << "\n"
                                                               << flat.toStdString();
}

TEST_F(MprisServiceTest, PlayerctlCommandsReachTheTargetInItsUnits) {
    StartService();
    // The bus counts microseconds and fractions, the target milliseconds and percent. From 30 s,
    // "5+" gives 30000 + 5000 = 35000 and "10.5-" gives 30000 - 10500 = 19500; volume 0.4 becomes
    // 40.
    const struct {
        QStringList args;
        Commands expected;
    } kCases[] = {
        {{"play"}, {"play"}},
        {{"pause"}, {"pause"}},
        {{"play-pause"}, {"play-pause"}},
        {{"stop"}, {"stop"}},
        {{"next"}, {"next"}},
        {{"previous"}, {"previous"}},
        {{"position", "12"}, {"seek 12000"}}, // SetPosition with the current track id
        {{"position", "5+"}, {"seek 35000"}}, // Seek, relative to 30 s
        {{"position", "10.5-"}, {"seek 19500"}},
        {{"volume", "0.4"}, {"volume 40"}},
        {{"loop", "Track"}, {"repeat One"}},
        {{"loop", "Playlist"}, {"repeat All"}},
        {{"loop", "None"}, {"repeat Off"}},
        {{"shuffle", "On"}, {"shuffle 1"}},
        {{"shuffle", "Off"}, {"shuffle 0"}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        // Commands change the target, so each case starts afresh: after "stop" the position would
        // be 0, and "5+" would give 5000 instead of 35000.
        m_target.m_state = SongState();
        m_target.m_commands.clear();
        const ToolResult result = Playerctl(c.args);
        EXPECT_EQ(result.nExitCode, 0) << result.strErr.toStdString();
        // The whole list is compared, so a command that reaches the target twice, or brings
        // another with it, fails as well.
        EXPECT_EQ(m_target.m_commands, c.expected);
    }
}

TEST_F(MprisServiceTest, PlayerctlReadsTheStateInBusUnits) {
    // Every value differs from SongState, so none of these answers can come from the fixture's
    // usual state.
    m_target.m_state.ePlayback = MprisState::Playback::Playing;
    m_target.m_state.nTempo = 150;
    m_target.m_state.nVolume = 65;
    m_target.m_state.eRepeat = MprisState::Repeat::One;
    m_target.m_state.bShuffle = true;
    StartService();

    EXPECT_EQ(Playerctl({"status"}).strOut, "Playing");
    EXPECT_EQ(Playerctl({"loop"}).strOut, "Track");
    EXPECT_EQ(Playerctl({"shuffle"}).strOut, "On");
    // Compared as a number, so it does not matter how many decimals playerctl prints.
    EXPECT_DOUBLE_EQ(Playerctl({"volume"}).strOut.toDouble(), 0.65);
    // playerctl counts on from the moment it read the position, as the song is playing.
    EXPECT_NEAR(Playerctl({"position"}).strOut.toDouble(), 30.0, 0.5);
    EXPECT_EQ(Playerctl({"metadata", "--format",
                         "{{mpris:trackid}}|{{mpris:length}}|{{xesam:title}}|{{xesam:url}}"})
                  .strOut,
              "'/org/tonvelo/track/7'|180000000|Waltz|file:///tmp/songs/Waltz%20in%20A%23.mid");

    // The types clients rely on: an object path for the id, a 64-bit integer for the length.
    const ToolResult metadata =
        DbusSend({"org.freedesktop.DBus.Properties.Get", "string:" + kPlayer, "string:Metadata"});
    const QString flat = Flat(metadata.strOut);
    EXPECT_TRUE(
        flat.contains(R"(string "mpris:trackid" variant object path "/org/tonvelo/track/7")"))
        << flat.toStdString();
    EXPECT_TRUE(flat.contains(R"(string "mpris:length" variant int64 180000000)"))
        << flat.toStdString();
    // The tempo of 150 percent reads as rate 1.5, and the limits 0.5 and 2 are the 50 and 200
    // percent to which a rate from the bus is clamped. Position is exactly 30 s although the song
    // is playing, as this target does not move it by itself.
    const ToolResult rates =
        DbusSend({"org.freedesktop.DBus.Properties.GetAll", "string:" + kPlayer});
    const QString flatRates = Flat(rates.strOut);
    for (const char* pszExpected :
         {R"(string "Rate" variant double 1.5)", R"(string "MinimumRate" variant double 0.5)",
          R"(string "MaximumRate" variant double 2)", R"(string "Position" variant int64 30000000)",
          R"(string "CanControl" variant boolean true)"})
        EXPECT_TRUE(flatRates.contains(QLatin1String(pszExpected))) << pszExpected << "\n"
                                                                    << flatRates.toStdString();

    // A default state has no song. No Refresh follows, so the answers below have to come from the
    // target's present state and not from values kept since the start. Without a song the metadata
    // shrinks to the track id that MPRIS sets aside for "no track".
    m_target.m_state = MprisState{};
    EXPECT_EQ(Playerctl({"status"}).strOut, "Stopped");
    EXPECT_TRUE(
        Flat(DbusSend(
                 {"org.freedesktop.DBus.Properties.Get", "string:" + kPlayer, "string:Metadata"})
                 .strOut)
            .contains(
                R"(variant array [ dict entry( string "mpris:trackid" variant object path "/org/mpris/MediaPlayer2/TrackList/NoTrack" ) ])"));
}

// Calls a well-behaved client does not make, or makes with values out of range: each is
// ignored, clamped or refused with an error, and none changes the song that plays.
TEST_F(MprisServiceTest, BadCallsAreIgnoredClampedOrRefused) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The name ends in .mid but the content is plain text, so the refusal has to come from reading
    // the file, not from its extension.
    const QString strText = dir.filePath("notes.mid");
    {
        QFile text(strText);
        ASSERT_TRUE(text.open(QIODevice::WriteOnly));
        text.write("These are no notes.\n");
    }
    // Escaped, because the URI travels as one plain string argument of dbus-send.
    const QString strTextUri = QUrl::fromLocalFile(strText).toString(QUrl::FullyEncoded);
    StartService();

    const QString kSetPosition = "org.mpris.MediaPlayer2.Player.SetPosition";
    const QString kSeek = "org.mpris.MediaPlayer2.Player.Seek";
    const QString kOpenUri = "org.mpris.MediaPlayer2.Player.OpenUri";
    const QString kInvalidArgs = "org.freedesktop.DBus.Error.InvalidArgs";
    // The song stands at 30 s of 180 s. A seek of 150.000001 s would end just past it and becomes
    // "next"; one of -40 s would end at -10 s and stops at 0. SetPosition is stricter: exactly 180
    // s is taken, one microsecond more is ignored and not clamped. Rate 1.236 is 123.6 percent and
    // rounds to 124, rates outside 0.5 to 2 are clamped, and rate 0 means pause.
    const struct {
        const char* pszWhat;
        QStringList call;
        QString strError; // the D-Bus error name, empty when the call succeeds
        // Empty together with an empty strError means the call was answered as a success but did
        // nothing. "no MIDI file" has both a command and an error, as it fails in the target.
        Commands expected;
    } kCases[] = {
        {"stale track id", {kSetPosition, "objpath:/org/tonvelo/track/6", "int64:1000000"}, {}, {}},
        {"no track",
         {kSetPosition, "objpath:/org/mpris/MediaPlayer2/TrackList/NoTrack", "int64:0"},
         {},
         {}},
        {"position past the end",
         {kSetPosition, "objpath:/org/tonvelo/track/7", "int64:180000001"},
         {},
         {}},
        {"negative position", {kSetPosition, "objpath:/org/tonvelo/track/7", "int64:-1"}, {}, {}},
        {"position at the end",
         {kSetPosition, "objpath:/org/tonvelo/track/7", "int64:180000000"},
         {},
         {"seek 180000"}},
        {"seek past the end", {kSeek, "int64:150000001"}, {}, {"next"}},
        {"seek before the start", {kSeek, "int64:-40000000"}, {}, {"seek 0"}},
        {"rate 0", SetProperty("Rate", "double:0"), {}, {"pause"}},
        {"rate 3.0", SetProperty("Rate", "double:3.0"), {}, {"tempo 200"}},
        {"rate 0.1", SetProperty("Rate", "double:0.1"), {}, {"tempo 50"}},
        {"rate -1", SetProperty("Rate", "double:-1"), {}, {"tempo 50"}},
        {"rate 1.236", SetProperty("Rate", "double:1.236"), {}, {"tempo 124"}},
        {"volume 1.7", SetProperty("Volume", "double:1.7"), {}, {"volume 100"}},
        {"volume -0.5", SetProperty("Volume", "double:-0.5"), {}, {"volume 0"}},
        {"unknown loop status", SetProperty("LoopStatus", "string:Sometimes"), {}, {}},
        {"read-only property",
         SetProperty("PlaybackStatus", "string:Playing"),
         "org.freedesktop.DBus.Error.PropertyReadOnly",
         {}},
        {"http URI", {kOpenUri, "string:http://example.org/song.mid"}, kInvalidArgs, {}},
        {"another computer's file",
         {kOpenUri, "string:file://example.org/tmp/song.mid"},
         kInvalidArgs,
         {}},
        {"not a URI", {kOpenUri, "string:song.mid"}, kInvalidArgs, {}},
        {"no MIDI file",
         {kOpenUri, "string:" + strTextUri},
         "org.freedesktop.DBus.Error.Failed",
         {"open " + strText.toStdString()}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.pszWhat);
        // Puts back position, id and volume, which the case before may have changed; the numbers
        // above count on them.
        m_target.m_state = SongState();
        m_target.m_commands.clear();
        const ToolResult result = DbusSend(c.call);
        if (c.strError.isEmpty()) {
            EXPECT_EQ(result.nExitCode, 0) << result.strErr.toStdString();
        } else {
            // Both are checked: the exit code tells that the call failed, the name that it failed
            // for the expected reason.
            EXPECT_NE(result.nExitCode, 0);
            EXPECT_TRUE(result.strErr.contains(c.strError)) << result.strErr.toStdString();
        }
        EXPECT_EQ(m_target.m_commands, c.expected);
        // "next" is the one command here that may change the song, moving the id to 8. The failed
        // open must leave it at 7, not at the 100 of an opened file.
        if (c.expected != Commands{"next"}) {
            EXPECT_EQ(m_target.m_state.qwEntryId, 7u);
        }
    }
}

TEST_F(MprisServiceTest, OpenUriDecodesTheUriAndOpensTheFile) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The space, the # and the Ä all have to be escaped in the URI, the last as two UTF-8 bytes,
    // so the file is found only if the decoding is right.
    const QString strSong = dir.filePath(QStringLiteral("Waltz #2 in Ä.mid"));
    {
        // 1000 ticks per quarter note at 1,000,000 microseconds per quarter note make one tick
        // last one millisecond. The last event is at tick 2500 and no time signature rounds the
        // length up, so the song lasts 2500 ms, read below as 2500000 microseconds.
        const Bytes song =
            Cat({Header(0, 1, 1000),
                 TrackWithEnd(Cat({TempoEvent(0, 1'000'000), Event(0, {0x90, 60, 100}),
                                   Event(2500, {0x80, 60, 0})}))});
        // Closed at the end of this block, which puts the bytes on disk before the target loads
        // them.
        QFile file(strSong);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(reinterpret_cast<const char*>(song.data()), qint64(song.size()));
    }
    StartService();
    // Listening has to begin before the command, or its signal could pass unseen.
    Listen();

    const ToolResult result =
        Playerctl({"open", QUrl::fromLocalFile(strSong).toString(QUrl::FullyEncoded)});
    EXPECT_EQ(result.nExitCode, 0) << result.strErr.toStdString();
    EXPECT_EQ(m_target.m_commands, Commands{"open " + strSong.toStdString()});
    // The signal comes in on another connection than playerctl's reply, so it may arrive after the
    // tool has ended.
    ASSERT_TRUE(WaitFor([&] { return !m_listener.m_changes.empty(); }));
    // A reference into the vector, to be used before the next tool runs: that spins the event
    // loop, and a further signal could move the entries.
    const QVariantMap& changed = m_listener.m_changes.back().changed;
    EXPECT_EQ(changed.value("PlaybackStatus").toString(), "Playing");
    EXPECT_TRUE(changed.contains("Metadata"));
    EXPECT_EQ(Playerctl({"metadata", "mpris:length"}).strOut, "2500000");
}

TEST_F(MprisServiceTest, PropertiesChangedTellsWhatChangedButNeverThePosition) {
    StartService();
    Listen();

    // The position alone has changed at the first Refresh, so neither this nor the second one may
    // send anything. The volume then gives the listener a signal to wait for.
    m_target.m_state.nPositionMs += 5000; // playing on
    m_pService->Refresh();
    m_pService->Refresh(); // nothing at all changed
    m_target.m_state.nVolume = 40;
    m_pService->Refresh();
    ASSERT_TRUE(WaitFor([&] { return !m_listener.m_changes.empty(); }));
    // The bus keeps one sender's signals in order, so had the position been told, it would have
    // come first.
    ASSERT_EQ(m_listener.m_changes.size(), 1u);
    EXPECT_EQ(m_listener.m_changes[0].strInterface, kPlayer);
    // The whole list of names, so a property sent along without having changed would fail here.
    EXPECT_EQ(m_listener.m_changes[0].changed.keys(), QStringList{"Volume"});
    EXPECT_DOUBLE_EQ(m_listener.m_changes[0].changed.value("Volume").toDouble(), 0.4);

    // A command from the bus tells its change at once, without waiting for the owner's refresh.
    EXPECT_EQ(Playerctl({"play"}).nExitCode, 0);
    // From here on the test does not call Refresh for the commands, so the signal must come from
    // the service handling the call.
    ASSERT_TRUE(WaitFor([&] { return m_listener.m_changes.size() == 2; }));
    EXPECT_EQ(m_listener.m_changes[1].changed.keys(), QStringList{"PlaybackStatus"});
    EXPECT_EQ(m_listener.m_changes[1].changed.value("PlaybackStatus").toString(), "Playing");

    EXPECT_EQ(Playerctl({"next"}).nExitCode, 0);
    ASSERT_TRUE(WaitFor([&] { return m_listener.m_changes.size() == 3; }));
    // The song, its title and its position changed. Id and title are both part of Metadata, and
    // the position is left out.
    EXPECT_EQ(m_listener.m_changes[2].changed.keys(), QStringList{"Metadata"});
    EXPECT_EQ(Playerctl({"metadata", "--format", "{{mpris:trackid}} {{xesam:title}}"}).strOut,
              "'/org/tonvelo/track/8' Next song");

    // Four fields changed before one Refresh must arrive as one signal. It names five properties
    // because bCanPlay stands behind both CanPlay and CanPause.
    m_target.m_state.bCanNext = false;
    m_target.m_state.bCanPlay = false;
    m_target.m_state.eRepeat = MprisState::Repeat::All;
    m_target.m_state.nTempo = 80;
    m_pService->Refresh();
    ASSERT_TRUE(WaitFor([&] { return m_listener.m_changes.size() == 4; }));
    QStringList keys = m_listener.m_changes[3].changed.keys();
    keys.sort();
    EXPECT_EQ(keys, (QStringList{"CanGoNext", "CanPause", "CanPlay", "LoopStatus", "Rate"}));
    EXPECT_DOUBLE_EQ(m_listener.m_changes[3].changed.value("Rate").toDouble(), 0.8);
    EXPECT_EQ(m_listener.m_changes[3].changed.value("LoopStatus").toString(), "Playlist");
    for (const auto& change : m_listener.m_changes)
        EXPECT_FALSE(change.changed.contains("Position"));
}

TEST_F(MprisServiceTest, SeekedFollowsEveryJumpOnce) {
    StartService();
    Listen();

    // The target tells of the jumps the service asks for too; they still arrive once.
    EXPECT_EQ(Playerctl({"position", "12"}).nExitCode, 0);
    ASSERT_TRUE(WaitFor([&] { return m_listener.m_seeked.size() == 1; }));
    // 12 s in microseconds.
    EXPECT_EQ(m_listener.m_seeked[0], 12'000'000);

    EXPECT_EQ(DbusSend({"org.mpris.MediaPlayer2.Player.Seek", "int64:5000000"}).nExitCode, 0);
    ASSERT_TRUE(WaitFor([&] { return m_listener.m_seeked.size() == 2; }));
    // Relative to where the first jump left the target: 12 s + 5 s = 17 s.
    EXPECT_EQ(m_listener.m_seeked[1], 17'000'000);

    // A jump the owner tells of, such as one with the slider; a refused request tells nothing.
    EXPECT_EQ(DbusSend({"org.mpris.MediaPlayer2.Player.SetPosition", "objpath:/org/tonvelo/track/6",
                        "int64:1000000"})
                  .nExitCode,
              0);
    // Sent after the refused request. Signals of one sender stay in order, so a Seeked sent for
    // that request would stand before this one in the list.
    m_pService->NotifySeeked(3000);
    // At least 3, not exactly 3, so a signal too many does not turn into a timeout; the comparison
    // of the whole list then shows it.
    ASSERT_TRUE(WaitFor([&] { return m_listener.m_seeked.size() >= 3; }));
    EXPECT_EQ(m_listener.m_seeked, (std::vector<qlonglong>{12'000'000, 17'000'000, 3'000'000}));
}

TEST_F(MprisServiceTest, RaiseAndQuitReachTheTargetAfterTheReply) {
    StartService();
    for (const char* pszMethod : {"Raise", "Quit"}) {
        // Otherwise the "raise" of the first round would satisfy the wait of the second.
        m_target.m_commands.clear();
        const ToolResult result = DbusSend({QStringLiteral("org.mpris.MediaPlayer2.") + pszMethod});
        EXPECT_EQ(result.nExitCode, 0) << result.strErr.toStdString();
        // The tool ends once it has its reply, and the command may follow later, so the test goes
        // on running the event loop until it is there.
        ASSERT_TRUE(WaitFor([&] { return !m_target.m_commands.empty(); }));
        EXPECT_EQ(m_target.m_commands, Commands{QString(pszMethod).toLower().toStdString()});
    }
}

TEST_F(MprisServiceTest, NameFallsBackToAnInstanceNameWhenTaken) {
    // A second connection of this process plays another program that was there first; it must own
    // the name before the service starts.
    QDBusConnection other =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("other"));
    ASSERT_TRUE(other.registerService(kBusName));
    StartService();
    // The process id keeps the names of several running copies apart.
    const QString strInstance =
        kBusName + ".instance" + QString::number(QCoreApplication::applicationPid());
    EXPECT_EQ(m_pService->ServiceName(), strInstance);
    const ToolResult list = RunTool("playerctl", {"--list-all"});
    // Split into lines because the plain name, held by the other connection, may be listed too.
    EXPECT_TRUE(list.strOut.split('\n').contains(
        "tonvelo.instance" + QString::number(QCoreApplication::applicationPid())))
        << list.strOut.toStdString();
    // "Paused" is the state of SongState, so the answer comes from the service under its instance
    // name and not from the other connection.
    EXPECT_EQ(Playerctl({"status"}).strOut, "Paused");
    // Gives the name back; the connection would otherwise stay open in Qt after the local variable
    // is gone, and later tests would find the name taken.
    QDBusConnection::disconnectFromBus(QStringLiteral("other"));
}

// Without a session bus the program runs as before, and says nothing about it.
TEST(MprisWithoutBus, StartsQuietlyAndStaysOffTheBus) {
    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    // Three ways to have no bus: an address that leads nowhere, one that cannot be parsed, and
    // none at all, where the D-Bus library has to look for a bus itself.
    const struct {
        const char* pszWhat;
        const char* pszAddress; // nullptr: not set at all
    } kCases[] = {
        {"address of no bus", "unix:path=/nonexistent/tonvelo-test-bus"},
        {"address that is no address", "this is no address"},
        {"no address and no display", nullptr},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.pszWhat);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Removed first in every case, so the test's own private bus does not reach the probe.
        // Without a display, the library cannot find or start a bus through the desktop session
        // either.
        env.remove("DBUS_SESSION_BUS_ADDRESS");
        env.remove("DISPLAY");
        env.remove("WAYLAND_DISPLAY");
        // Otherwise libdbus finds the user's own bus in the runtime folder.
        env.insert("XDG_RUNTIME_DIR", runtime.path());
        if (c.pszAddress) env.insert("DBUS_SESSION_BUS_ADDRESS", c.pszAddress);
        QProcess probe;
        probe.setProcessEnvironment(env);
        // MPRIS_PROBE is a macro that has to hold the path of the probe program. The service runs
        // in a process of its own because the environment must be in place before it starts.
        probe.start(MPRIS_PROBE, QStringList{});
        // Blocking is fine here, unlike in RunTool: the probe needs no answer from this process
        // and quits by its own timer after 300 ms.
        ASSERT_TRUE(probe.waitForFinished(10'000));
        EXPECT_EQ(probe.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(probe.exitCode(), 0);
        EXPECT_EQ(QString::fromUtf8(probe.readAllStandardOutput()).trimmed(), "on-bus 0 name ''");
        // This is the quiet part of the test: a warning printed by Qt or the service would land
        // here.
        EXPECT_EQ(QString::fromUtf8(probe.readAllStandardError()), "");
    }
}

#include "MprisServiceTest.moc"
