#pragma once
// The browser's title: the main window's caption and the caption of every
// message box the browser shows.
inline constexpr const char* kApplicationTitle = "Velora锁屏浏览器";
