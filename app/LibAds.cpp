/*
 * Joins the page's address, and answers 0 whatever the arguments.
 */
#include "LibAds.h"

std::u16string AdsPageAddress() {
    return std::u16string(kAdsServer) + kAdsPagePath;
}

int libads_show(QWidget*, const char16_t*, const char16_t*) {
    return 0;
}
