// Opening the file to edit: the name looked at, the file opened and measured,
// and the line that says why it could not be.
#pragma once

#include <cstdint>
#include <string>

#include "editor/state.h"

// Opens `st.path` for reading and writing, else for reading only, and sets
// `file`, `writable` and `file_size`. Refuses what has no fixed length or is
// longer than MAX_FILE_SIZE; then `error` holds the whole line to show,
// "Error opening File NAME: reason", with NAME's control bytes and bytes that
// are not UTF-8 text as \xNN.
bool open_file(EditorState& st, std::string& error);
// The file's length, a block device's as the system reports it, leaving the
// file position where it was.
uint64_t file_length(const EditorState& st);
