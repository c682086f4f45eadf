#pragma once
// The application's name, as the message boxes are captioned.

inline constexpr const char* kAppTitle = "Marrowtide";
