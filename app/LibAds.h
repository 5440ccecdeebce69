// The advertisement window shown when the main window is asked to close. The library that shows
// it elsewhere does not exist on Linux; this stand-in opens nothing and lets the close go on.
#pragma once

#include <string>

class QWidget;

// The advertisement server, a plain web address; the page's path on it is fixed.
inline constexpr char16_t kAdsServer[] = u"http://www.example.org";
inline constexpr char16_t kAdsPagePath[] = u"/ads/tonvelo/ads.php";
inline constexpr char16_t kAdsTitle[] = u"Tonvelo";

// The result that keeps the program open.
inline constexpr int kAdsKeepOpen = 2;

// The address of the advertisement page: the server and the fixed path, no query.
std::u16string AdsPageAddress();

// Shows the advertisement page for the owner window and returns kAdsKeepOpen to cancel the
// close, anything else to let it go on. This one returns 0 at once.
int libads_show(QWidget* pOwner, const char16_t* pszTitle, const char16_t* pszAddress);
