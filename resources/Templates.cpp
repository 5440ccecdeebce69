/*
 * Holds the program's dialogs and its string resource as constant tables that are looked up by id.
 * Each dialog is a row of kTemplates, and its items member is a span over one of the item arrays
 * defined before it, so the controls are referred to and not copied. FindDlgTemplate hands out a
 * pointer into that table and LoadStringResource a pointer to a literal. Both have static storage,
 * so a non-null result stays valid for the whole run and is not the caller's to free.
 */
#include "Templates.h"

#include "Resource.h"
#include "TonveloVersion.h"

#include <array>

namespace {

using enum DlgItemKind;

// Shared by the tempo, key offset and volume sliders, so a change here reaches all three; the
// horizontal position slider has its own styles.
constexpr uint32_t kVerticalTrackbar =
    kVertical | kTicksBoth | kAutoTicks | kNotifyBefore | kTabStop;
constexpr uint32_t kDropList = kVScroll | kTabStop;
// Read-only yet still a tab stop: the keyboard focus can reach a value that the user cannot type
// over.
constexpr uint32_t kValueBox = kAlignCentre | kReadOnly | kSunken | kTabStop;

// TONVELO_VERSION has to be a string literal, because it is joined to the text before it as an
// adjacent literal. The icon names its picture in the last value; the other items leave nResource
// at 0.
const std::array kAboutItems{
    DlgItemTemplate{IDC_STATIC, Icon, nullptr, 14, 14, 20, 20, kStyleNone, IDR_MAINFRAME},
    DlgItemTemplate{IDC_STATIC, StaticText, "Tonvelo, Version " TONVELO_VERSION, 42, 14, 114, 8,
                    kNoPrefix},
    DlgItemTemplate{IDC_STATIC, StaticText, "Copyright (C) Brasken", 42, 26, 114, 8, kStyleNone},
    DlgItemTemplate{IDOK, DefPushButton, "OK", 113, 41, 50, 14, kTabStop},
};

// In tab order.
const std::array kMainItems{
    DlgItemTemplate{IDC_OPEN, PushButton, "Open...", 7, 7, 50, 14, kTabStop},
    DlgItemTemplate{IDC_SETTINGS, PushButton, "Settings...", 61, 7, 50, 14, kTabStop},
    DlgItemTemplate{IDC_POSITION, Trackbar, nullptr, 7, 68, 185, 13, kNoTicks | kTabStop},
    DlgItemTemplate{IDC_STOP, PushButton, "Stop", 7, 90, 50, 14, kTabStop},
    DlgItemTemplate{IDC_PLAY, PushButton, "Play", 61, 90, 50, 14, kTabStop},
    DlgItemTemplate{IDC_PAUSE, PushButton, "Pause", 117, 90, 50, 14, kTabStop},
    DlgItemTemplate{IDC_TEMPO, Trackbar, nullptr, 265, 18, 30, 66, kVerticalTrackbar},
    DlgItemTemplate{IDC_KEY_OFFSET, Trackbar, nullptr, 314, 18, 30, 66, kVerticalTrackbar},
    DlgItemTemplate{IDC_VOLUME, Trackbar, nullptr, 216, 18, 30, 66, kVerticalTrackbar},
    DlgItemTemplate{IDC_CHANNEL, ComboBox, nullptr, 76, 115, 140, 30, kDropList},
    DlgItemTemplate{IDC_ALL, CheckBox, "All", 229, 117, 23, 10, kTabStop},
    DlgItemTemplate{IDC_SCROLL_LEFT, PushButton, "<", 3, 140, 14, 16, kTabStop},
    DlgItemTemplate{IDC_SCROLL_RIGHT, PushButton, ">", 349, 141, 14, 16, kTabStop},
    DlgItemTemplate{IDC_PANEL, Frame, nullptr, 7, 25, 185, 38, kHidden},
    DlgItemTemplate{IDC_STATIC, EtchedLine, nullptr, 198, 19, 1, 89, kStyleNone},
    DlgItemTemplate{IDC_STATIC, EtchedLine, nullptr, 0, 84, 198, 1, kStyleNone},
    DlgItemTemplate{IDC_STATIC, EtchedLine, nullptr, 0, 108, 366, 1, kStyleNone},
    DlgItemTemplate{IDC_STATIC, StaticText, "Volume", 219, 84, 24, 8, kAlignCentre},
    DlgItemTemplate{IDC_PIANO, Frame, nullptr, 18, 132, 330, 30, kHidden},
    DlgItemTemplate{IDC_STATIC, StaticText, "Choose Channel:", 7, 117, 64, 8, kAlignRight},
    DlgItemTemplate{IDC_PROGRAM_LABEL, StaticText, "Program:", 7, 169, 64, 8, kAlignRight},
    DlgItemTemplate{IDC_PROGRAM, ComboBox, nullptr, 76, 167, 140, 30, kDropList},
    DlgItemTemplate{IDC_STATIC, StaticText, "Tempo", 269, 84, 22, 8, kStyleNone},
    DlgItemTemplate{IDC_STATIC, StaticText, "Key Offset", 313, 84, 36, 8, kStyleNone},
    DlgItemTemplate{IDC_VOLUME_VALUE, Edit, nullptr, 218, 95, 29, 12, kValueBox},
    DlgItemTemplate{IDC_TEMPO_VALUE, Edit, nullptr, 265, 95, 29, 12, kValueBox},
    DlgItemTemplate{IDC_KEY_OFFSET_VALUE, Edit, nullptr, 317, 95, 24, 12, kValueBox},
    DlgItemTemplate{IDC_LINK, Link, kMakerSiteAddress, 276, 0, 90, 14, kTabStop},
};

// Control ids are unique only within one dialog: 1014 here is also IDC_SCROLL_RIGHT of the main
// window, and 1016 is also IDC_TEMPO. A control must therefore be looked up in its own dialog.
const std::array kPanelItems{
    DlgItemTemplate{IDC_FILE_NAME, StaticText, "Static", 6, 6, 184, 8, kStyleNone},
    DlgItemTemplate{IDC_LENGTH, StaticText, "Static", 6, 23, 82, 8, kStyleNone},
    DlgItemTemplate{IDC_POSITION_TEXT, StaticText, "Static", 113, 23, 79, 8, kAlignRight},
};

// The spans take their lengths from the arrays, so a control added to an array needs no count
// changed here. The piano's row has an empty span, which is a dialog without controls.
const std::array kTemplates{
    DlgTemplate{IDD_ABOUTBOX, "About", 170, 62, "MS Shell Dlg", 8,
                kDlgPopup | kDlgCaption | kDlgSysMenu | kDlgModalFrame, kAboutItems},
    DlgTemplate{IDD_TONVELO_DIALOG, "Tonvelo", 366, 186, "MS Shell Dlg", 8,
                kDlgPopup | kDlgCaption | kDlgSysMenu | kDlgMinimizeBox | kDlgModalFrame |
                    kDlgAppWindow,
                kMainItems},
    DlgTemplate{IDD_PANEL, nullptr, 198, 51, "Microsoft Sans Serif", 8, kDlgChild, kPanelItems},
    DlgTemplate{IDD_PIANO, nullptr, 245, 82, "MS Shell Dlg", 8, kDlgChild, {}},
};

} // namespace

const DlgTemplate* FindDlgTemplate(int nId) {
    // Iterates by reference so that &t is the address of the table's own row; the address of a
    // copy would dangle after the return.
    for (const DlgTemplate& t : kTemplates)
        if (t.nId == nId) return &t;
    return nullptr;
}

const char* LoadStringResource(int nId) {
    switch (nId) {
    case IDS_ABOUTBOX:
        return "&About...";
    default:
        return nullptr;
    }
}
