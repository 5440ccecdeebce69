// The real main window with songs built byte by byte, the capture devices in place of the
// system's, and the virtual clock and timer under the song's player; modal dialogs are answered
// as a user would.
#pragma once

#include "../midi/MidiBytes.h"
#include "CaptureDevice.h"
#include "DlgTemplate.h"
#include "Resource.h"
#include "TonveloApp.h"
#include "TonveloDlg.h"
#include "VirtualTime.h"

#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <list>
#include <memory>
#include <vector>

inline constexpr uint32_t kStart = 5000; // the virtual clock when a test begins

inline uint32_t Short(uint32_t status, uint32_t data1, uint32_t data2 = 0) {
    return status | (data1 << 8) | (data2 << 16);
}

inline bool IsVolumeMsg(uint32_t msg) {
    return (msg & 0xF0) == 0xB0 && ((msg >> 8) & 0xFF) == 7;
}

// A song at division 1000 and 60 quarter notes per minute: one tick is one millisecond.
inline Bytes Song(std::initializer_list<Bytes> tracks) {
    Bytes out = Header(1, static_cast<uint16_t>(tracks.size()), 1000);
    bool first = true;
    for (const Bytes& events : tracks) {
        out = Cat({out, TrackWithEnd(first ? Cat({TempoEvent(0, 1'000'000), events}) : events)});
        first = false;
    }
    return out;
}

// Runs fnAnswer on the next modal dialog of type T once it is up, from within its own event
// loop; *pbAnswered tells whether it came.
template <class T> void AnswerModal(std::function<void(T&)> fnAnswer, bool* pbAnswered) {
    *pbAnswered = false;
    auto* poll = new QTimer(qApp);
    poll->setInterval(5);
    QObject::connect(poll, &QTimer::timeout, [poll, fnAnswer, pbAnswered] {
        auto* dlg = qobject_cast<T*>(QApplication::activeModalWidget());
        if (!dlg) return;
        poll->stop();
        poll->deleteLater();
        *pbAnswered = true;
        fnAnswer(*dlg);
    });
    poll->start();
    // A dialog that never comes must not answer a later test's.
    QTimer::singleShot(5000, poll, [poll] {
        poll->stop();
        poll->deleteLater();
    });
}

// Goes to the file's folder in the file dialog, types its name into the name field and presses
// Open, as a user does. (selectFile() leaves alone a name field that has the focus, as it has
// once the dialog's window is active; and a whole path typed there would be split at quotes.)
inline void ChooseFile(QFileDialog& dlg, const std::filesystem::path& path) {
    auto* edit = dlg.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(edit, nullptr);
    dlg.setDirectory(QString::fromStdString(path.parent_path().string()));
    edit->setText(QString::fromStdString(path.filename().string()));
    static_cast<QDialog&>(dlg).accept();
}

class WindowRig : public ::testing::Test {
protected:
    void SetUp() override {
        m_dlg.Create();
        m_dlg.show();
        QApplication::processEvents();
    }

    QWidget* Item(int nId) { return GetDlgItem(&m_dlg, nId); }
    QString PanelText(int nId) { return GetDlgItemAs<QLabel>(&m_dlg.m_wndPanel, nId)->text(); }
    void Click(int nId) {
        QWidget* button = Item(nId);
        ASSERT_TRUE(button->isVisible() && button->isEnabled()) << "button " << nId;
        QTest::mouseClick(button, Qt::LeftButton);
    }

    // Opens the file through the file dialog, as the user picks it there.
    void Open(const std::filesystem::path& path) {
        bool answered = false;
        AnswerModal<QFileDialog>([path](QFileDialog& dlg) { ChooseFile(dlg, path); }, &answered);
        Click(IDC_OPEN);
        EXPECT_TRUE(answered);
    }
    // Writes the song to a file of its own and opens it.
    void OpenSong(const Bytes& bytes) { Open(m_files.emplace_back(bytes).Path()); }

    bool Playing() const { return m_dlg.m_player.IsPlaying(); }
    MidiPlay& Player() { return *m_dlg.m_player.m_pPlay; }

    // Short messages sent to the devices, in order, without the player's volume messages.
    std::vector<uint32_t> SentNotes() const {
        std::vector<uint32_t> result;
        for (const auto& event : m_out.Log().Sent())
            if (event.kind == platform::CaptureKind::Short && !IsVolumeMsg(event.dwMsg))
                result.push_back(event.dwMsg);
        return result;
    }
    std::vector<uint32_t> SentVolumes() const {
        std::vector<uint32_t> result;
        for (const auto& event : m_out.Log().Sent())
            if (event.kind == platform::CaptureKind::Short && IsVolumeMsg(event.dwMsg))
                result.push_back(event.dwMsg);
        return result;
    }

    platform::VirtualTime m_time{kStart};
    platform::CaptureMidiOut m_out{3};
    std::list<TempMidiFile> m_files;
    CTonveloApp m_app;
    CTonveloDlg m_dlg{m_app};
};
