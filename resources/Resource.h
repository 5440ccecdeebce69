// Identifiers of the dialog templates, controls, strings and icon of Tonvelo.
#pragma once

// Dialog templates
inline constexpr int IDD_ABOUTBOX = 100;
inline constexpr int IDD_TONVELO_DIALOG = 102;
inline constexpr int IDD_PANEL = 103;
inline constexpr int IDD_PIANO = 104;
inline constexpr int IDD_MIDIDEV = 105;

// String table
inline constexpr int IDS_ABOUTBOX = 101;

// Application icon
inline constexpr int IDR_MAINFRAME = 128;

// System command of the About entry
inline constexpr int IDM_ABOUTBOX = 0x0010;

// Window timer of the main window
inline constexpr int IDT_REFRESH = 100;

// Controls without an identifier of their own
inline constexpr int IDC_STATIC = -1;

// Standard push buttons
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;

// Main window (template 102)
inline constexpr int IDC_OPEN = 1000;
inline constexpr int IDC_SETTINGS = 1001;
inline constexpr int IDC_POSITION = 1003;
inline constexpr int IDC_PANEL = 1004;
inline constexpr int IDC_PLAY = 1005;
inline constexpr int IDC_STOP = 1006;
inline constexpr int IDC_PAUSE = 1007;
inline constexpr int IDC_VOLUME = 1009;
inline constexpr int IDC_SCROLL_LEFT = 1013;
inline constexpr int IDC_SCROLL_RIGHT = 1014;
inline constexpr int IDC_TEMPO = 1016;
inline constexpr int IDC_KEY_OFFSET = 1017;
inline constexpr int IDC_PIANO = 1018;
inline constexpr int IDC_CHANNEL = 1020;
inline constexpr int IDC_PROGRAM = 1023;
inline constexpr int IDC_PROGRAM_LABEL = 1024;
inline constexpr int IDC_ALL = 1025;
inline constexpr int IDC_VOLUME_VALUE = 1028;
inline constexpr int IDC_TEMPO_VALUE = 1029;
inline constexpr int IDC_KEY_OFFSET_VALUE = 1030;
inline constexpr int IDC_LINK = 1031;

// Information panel (template 103)
inline constexpr int IDC_FILE_NAME = 1014;
inline constexpr int IDC_LENGTH = 1015;
inline constexpr int IDC_POSITION_TEXT = 1016;

// The maker's web site: the link's text and the address it opens.
inline constexpr char kMakerSiteAddress[] = "www.example.org";
