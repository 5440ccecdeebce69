// The application: reads the settings, runs the main window and writes the settings back.
#pragma once

#include "Settings.h"

#include <QString>
#include <QStringList>

#include <string>

class CTonveloApp : public TonveloSettings {
public:
    static constexpr char kRegistryKey[] = "Brasken";
    static constexpr char kAppName[] = "Tonvelo";
    static constexpr char kSection[] = "Option";

    // Runs the whole program inside the running QApplication; returns false, since there is
    // no message loop of its own to enter afterwards.
    bool InitInstance();
    // The files the window opens once it shows, as if chosen with "Open..."; they replace the
    // kept queue. Empty: the kept queue comes back.
    void SetStartFiles(const QStringList& paths) { m_startFiles = paths; }

    // The built-in synthesizer's SoundFont, [Option] SoundFont; empty: the packaged default.
    std::string m_strSoundFont;

    // The folder of the file last chosen to open, where the next Open starts; empty: the
    // working folder. Kept in the store next to the three settings.
    QString m_strOpenFolder;

    // [Option] SongVolumes and PitchBend: the song's own channel volumes and pitch bends go
    // out when playing. Off by default.
    bool m_bSongVolumes = false;
    bool m_bPitchBend = false;

    void SetRegistryKey(const QString& company) { m_strRegistryKey = company; }
    void LoadSettings();
    void SaveSettings() const;

    // The value stored under the section, or nDefault when it is missing or no 32-bit number.
    int GetProfileInt(const QString& section, const QString& entry, int nDefault) const;
    void WriteProfileInt(const QString& section, const QString& entry, int nValue) const;
    // The text stored under the section, or strDefault when it is missing.
    QString GetProfileString(const QString& section, const QString& entry,
                             const QString& strDefault) const;
    void WriteProfileString(const QString& section, const QString& entry,
                            const QString& strValue) const;

private:
    QString m_strRegistryKey;
    QStringList m_startFiles;
};
