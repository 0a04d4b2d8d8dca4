// Program-wide constants: the sample rate of every capture, stream, filter and file, and the
// window's size and colours.
#pragma once

namespace auscora {

inline constexpr int fs = 8000;  // samples per second

inline constexpr int w = 700;   // window width, pixels
inline constexpr int h = 1000;  // window height, pixels

inline constexpr const char* c1 = "#e63946";  // "Start Recording"
inline constexpr const char* c2 = "#f1faee";  // window, sections, labels; banner text
inline constexpr const char* c3 = "#a8dadc";  // "Browse Folder"
inline constexpr const char* c4 = "#1d3557";  // banner

}  // namespace auscora
