// The screen pause: its prompt and the line counts that bring it.
#ifndef TALVEK_SCREEN_PAUSE_H
#define TALVEK_SCREEN_PAUSE_H

namespace talvek {

inline constexpr const char* pause_prompt = "\n Press any key to continue ...";

// A pause follows the screen line written with line_count above
// pause_line_count, and sets line_count back to 0; a run starts with
// start_line_count for the banner already on the screen. So the first
// pause comes after the 18th line and each later one after another 24: a
// screen of 25 rows, the prompt's own included.
inline constexpr int pause_line_count = 22;
inline constexpr int start_line_count = 6;

}  // namespace talvek

#endif
