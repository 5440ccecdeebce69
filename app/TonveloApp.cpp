#include "TonveloApp.h"

#include "BuiltinSynth.h"
#include "ListeningSession.h"
#include "QueueStore.h"
#include "TonveloDlg.h"

#include <QFile>
#include <QPixmapCache>
#include <QSettings>

#include <cstdint>
#include <limits>

namespace {

// Every file dialog leaves its icons in Qt's pixmap cache, whose own limit of 10 MB a long
// session reaches by opening one song after another; the window's own drawing needs a small
// part of this.
constexpr int kPixmapCacheKb = 1024;

// The per-user store: an INI file under the user's config folder, <company>/<application>.
QSettings OpenStore(const QString& company) {
    return QSettings(QSettings::IniFormat, QSettings::UserScope, company,
                     QString::fromLatin1(CTonveloApp::kAppName));
}

} // namespace

bool CTonveloApp::InitInstance() {
    QPixmapCache::setCacheLimit(kPixmapCacheKb);
    SetRegistryKey(QString::fromLatin1(kRegistryKey));
    LoadSettings();
    // Ports that came or went since the last run move the chosen one in the list. One that is
    // gone keeps its name, and so its place when it comes back; Play says that it is gone.
    FollowChosenPort();
    // The store holds the values in use from the start, so that a program that is killed
    // leaves a whole file behind.
    SaveSettings();
    {
        CTonveloDlg dlg(*this);
        ListeningSession session(
            dlg, {QueueStore::DefaultQueueFile(), QueueStore::DefaultSettingsFile(), true});
        session.Start(m_startFiles);
        dlg.DoModal();
    }
    SaveSettings();
    return false;
}

void CTonveloApp::LoadSettings() {
    const QString section = QString::fromLatin1(kSection);
    m_bUseMidiMapper = GetProfileInt(section, QStringLiteral("UseMidiMapper"), 1);
    m_nMidiDevNum = GetProfileInt(section, QStringLiteral("MidiDevNum"), 0);
    m_strMidiDevName =
        GetProfileString(section, QStringLiteral("MidiDevName"), QString()).toStdString();
    m_nMidiVolume = GetProfileInt(section, QStringLiteral("MidiVolume"), 80);
    m_bSongVolumes = GetProfileInt(section, QStringLiteral("SongVolumes"), 0) != 0;
    m_bPitchBend = GetProfileInt(section, QStringLiteral("PitchBend"), 0) != 0;
    m_strOpenFolder = GetProfileString(section, QStringLiteral("OpenFolder"), QString());
    m_strSoundFont =
        QFile::encodeName(GetProfileString(section, QStringLiteral("SoundFont"), QString()))
            .toStdString();
    platform::BuiltinSynthSetSoundFont(m_strSoundFont);
}

void CTonveloApp::SaveSettings() const {
    const QString section = QString::fromLatin1(kSection);
    WriteProfileInt(section, QStringLiteral("UseMidiMapper"), m_bUseMidiMapper);
    WriteProfileInt(section, QStringLiteral("MidiDevNum"), m_nMidiDevNum);
    WriteProfileString(section, QStringLiteral("MidiDevName"),
                       QString::fromStdString(m_strMidiDevName));
    WriteProfileInt(section, QStringLiteral("MidiVolume"), m_nMidiVolume);
    WriteProfileInt(section, QStringLiteral("SongVolumes"), m_bSongVolumes ? 1 : 0);
    WriteProfileInt(section, QStringLiteral("PitchBend"), m_bPitchBend ? 1 : 0);
    if (!m_strOpenFolder.isEmpty())
        WriteProfileString(section, QStringLiteral("OpenFolder"), m_strOpenFolder);
    WriteProfileString(section, QStringLiteral("SoundFont"),
                       QFile::decodeName(QByteArray::fromStdString(m_strSoundFont)));
}

int CTonveloApp::GetProfileInt(const QString& section, const QString& entry, int nDefault) const {
    QSettings store = OpenStore(m_strRegistryKey);
    const QVariant value = store.value(section + QLatin1Char('/') + entry);
    if (!value.isValid()) return nDefault;
    bool ok = false;
    const qlonglong number = value.toString().trimmed().toLongLong(&ok, 10);
    // A 32-bit number, signed or unsigned as written; anything else cannot be read.
    if (!ok || number < std::numeric_limits<int32_t>::min() ||
        number > std::numeric_limits<uint32_t>::max())
        return nDefault;
    return static_cast<int32_t>(static_cast<uint32_t>(number));
}

void CTonveloApp::WriteProfileInt(const QString& section, const QString& entry, int nValue) const {
    QSettings store = OpenStore(m_strRegistryKey);
    store.setValue(section + QLatin1Char('/') + entry, nValue);
    store.sync();
}

QString CTonveloApp::GetProfileString(const QString& section, const QString& entry,
                                      const QString& strDefault) const {
    QSettings store = OpenStore(m_strRegistryKey);
    const QVariant value = store.value(section + QLatin1Char('/') + entry);
    return value.isValid() ? value.toString() : strDefault;
}

void CTonveloApp::WriteProfileString(const QString& section, const QString& entry,
                                     const QString& strValue) const {
    QSettings store = OpenStore(m_strRegistryKey);
    store.setValue(section + QLatin1Char('/') + entry, strValue);
    store.sync();
}
