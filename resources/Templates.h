// The dialog templates and the string table, as plain data. Positions and sizes are in
// dialog units; controls/DlgTemplate turns them into widgets.
#pragma once

#include <cstdint>
#include <span>

enum class DlgItemKind {
    PushButton,
    DefPushButton,
    Trackbar,
    ComboBox,
    CheckBox,
    StaticText,
    Frame,      // an empty static frame, used as a placeholder
    EtchedLine, // a static frame drawn as a line
    Edit,
    Link,
    Icon,
};

// Styles of a control; what a kind does not use is ignored.
enum DlgItemStyle : uint32_t {
    kStyleNone = 0,
    kHidden = 1u << 0,
    kTabStop = 1u << 1,
    kAlignCentre = 1u << 2,
    kAlignRight = 1u << 3,
    kVertical = 1u << 4,     // trackbar
    kNoTicks = 1u << 5,      // trackbar
    kTicksBoth = 1u << 6,    // trackbar
    kAutoTicks = 1u << 7,    // trackbar
    kNotifyBefore = 1u << 8, // trackbar: tells the owner before the thumb moves
    kVScroll = 1u << 9,      // combo box
    kReadOnly = 1u << 10,    // edit
    kSunken = 1u << 11,      // edit
    kNoPrefix = 1u << 12,    // static text: '&' is shown as it stands
};

struct DlgItemTemplate {
    int nId;
    DlgItemKind kind;
    const char* pszText;
    int x, y, cx, cy;
    uint32_t dwStyle;
    int nResource = 0; // the picture of an icon control
};

enum DlgTemplateStyle : uint32_t {
    kDlgChild = 1u << 0,
    kDlgPopup = 1u << 1,
    kDlgCaption = 1u << 2,
    kDlgSysMenu = 1u << 3,
    kDlgMinimizeBox = 1u << 4,
    kDlgModalFrame = 1u << 5,
    kDlgAppWindow = 1u << 6, // shown in the task bar
};

struct DlgTemplate {
    int nId;
    const char* pszCaption;
    int cx, cy;
    const char* pszFontFace;
    int nPointSize;
    uint32_t dwStyle;
    std::span<const DlgItemTemplate> items;
};

// The template with that id, or null.
const DlgTemplate* FindDlgTemplate(int nId);

// The text of a string resource, or null when there is none.
const char* LoadStringResource(int nId);
