// system_browser.h: which outside addresses the desktop host hands to the user's browser, when a
// page's link or new window leads away from the program's own pages.
#pragma once

#include <string_view>

// Only http and https addresses go on, through the desktop's opener (opener.h). Anything else is
// dropped: a page must not get a file or a program opened.
void open_in_system_browser(std::string_view url);
