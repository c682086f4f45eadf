#pragma once
// The application's name, as the message boxes are captioned, and the main
// window's caption.

inline constexpr const char* kAppTitle = "Marrowtide";
// The main window's caption.
inline constexpr const char* kSheetCaption = "Marrowtide for Astro-Physics GTO Series Mounts";
