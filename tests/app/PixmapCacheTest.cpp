// Opening songs one after another must leave the program's memory flat, although every file
// dialog leaves its icons behind in Qt's pixmap cache.
#include "TonveloApp.h"

#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QTimer>

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstddef>

namespace {

// What the window's thread holds of the heap now.
std::size_t HeapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// The file dialog as the window opens it, drawn once with all its icons and closed again.
void OpenAndCloseFileDialog(QWidget* pParent) {
    QFileDialog dlg(pParent, QStringLiteral("Select MIDI File"));
    dlg.setOption(QFileDialog::DontUseNativeDialog);
    dlg.setAcceptMode(QFileDialog::AcceptOpen);
    dlg.setFileMode(QFileDialog::ExistingFile);
    dlg.show();
    QApplication::processEvents();
    dlg.grab();
    dlg.close();
}

} // namespace

TEST(PixmapCacheTest, FileDialogsOneAfterAnotherLeaveTheHeapFlat) {
    // Enough dialogs first to fill a cache of 1 MB, then as many again that may add nothing
    // lasting; Qt's own limit of 10 MB lets them keep close to 2 MB.
    constexpr int kWarmUp = 80;
    constexpr int kDialogs = 100;
    constexpr std::size_t kMaxGrowth = 1024 * 1024;
    CTonveloApp app;
    bool bRan = false;
    std::size_t nBefore = 0;
    std::size_t nAfter = 0;
    QTimer::singleShot(0, [&] {
        auto* dlg = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dlg) return;
        for (int i = 0; i < kWarmUp; ++i)
            OpenAndCloseFileDialog(dlg);
        nBefore = HeapInUse();
        for (int i = 0; i < kDialogs; ++i)
            OpenAndCloseFileDialog(dlg);
        nAfter = HeapInUse();
        bRan = true;
        dlg->reject();
    });
    app.InitInstance();
    ASSERT_TRUE(bRan) << "the window did not come up";
    EXPECT_LT(nAfter, nBefore + kMaxGrowth) << "the heap grew from " << nBefore << " to " << nAfter;
}
