// Line 21, the message line: the one owner of its rules. Every question,
// prompt and message clears the line before it writes, so no tail of an
// earlier, longer text is left; a question's or prompt's line, and whatever
// its echo ran on to below it, are cleared again after the answer; a message
// stays until the next text replaces it. Each procedure puts the cursor back
// where it found it, unless it says otherwise.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "editor/state.h"

// Asks `prompt` and reads an answer of at most `capacity` characters, echoed
// behind it. False after a user break, which leaves the line and the cursor
// as they are.
bool ask_answer(EditorState& st, const char* prompt, std::string& answer, size_t capacity);
// Waits for Y, y or line feed (yes) or N, n or Esc (no); other keys are
// skipped. A pasted key never answers: the rest of its paste is dropped and
// `paste_cut` set.
bool ask_yes_no(EditorState& st);
// Asks `question` and waits for ask_yes_no's answer; false also after a user
// break, which leaves the line and the cursor as they are.
bool ask_question(EditorState& st, const char* question);
// Shows `text` in ATTR_NORMAL; it stays until the next text on the line.
void show_message(EditorState& st, std::string_view text);
// Shows `text` blinking and leaves the cursor behind it, for work that runs
// while it shows.
void show_busy(EditorState& st, const char* text);
// Shows a percentage in the four cells behind the busy text's cursor.
void show_progress(EditorState& st, unsigned percent);
// Blanks the cursor's cell and the percentage behind the busy text.
void clear_progress(EditorState& st);
