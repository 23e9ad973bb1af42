#pragma once
// What the shell's steps need of the operating system beyond the framework and osproc: one interface, a POSIX and
// a Win32 twin (posix.cpp, win32.cpp), of which CMake builds the one for the target. The configuration writer
// (supervisor_steps.hpp) is defined by the same twins.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace shell::os {

// Writes the bytes to standard output as they are (no line-end translation); gives up once the output has gone.
void write_stdout(std::string_view bytes);

// Makes the folder (its parent exists), the user's alone: mode 0700, or on Windows a DACL of this user, the system and
// the administrators that what it will hold inherits. Empty when it is made or is a folder already, else the error.
std::optional<std::string> make_private_dir(const std::filesystem::path& dir);

// Runs job(arg) on a new thread with a stack of `stack` bytes and waits for it to end. The error's text when no
// such thread can be made.
std::optional<std::string> run_on_thread(std::size_t stack, const char* name, void (*job)(void*), void* arg);

}  // namespace shell::os
