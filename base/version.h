// version.h: the running launcher's version, as releases and the status view report it.
#pragma once

#include <string_view>

inline constexpr std::string_view kLauncherVersion = "1.5.13";
