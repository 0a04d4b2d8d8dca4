// The window's size and colours. (The sample rate every capture, stream, filter and file shares
// is dsp::fs, in dsp/conditioning.hpp.)
#pragma once

namespace auscora {

inline constexpr int w = 700;   // window width, pixels
inline constexpr int h = 1000;  // window height, pixels

inline constexpr const char* c1 = "#e63946";  // "Start Recording"
inline constexpr const char* c2 = "#f1faee";  // window, sections, labels; banner text
inline constexpr const char* c3 = "#a8dadc";  // "Browse Folder"
inline constexpr const char* c4 = "#1d3557";  // banner

}  // namespace auscora
