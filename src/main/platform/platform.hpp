#pragma once
// What the shell's steps need of the operating system beyond the framework and osproc: one interface, a POSIX and
// a Win32 twin (posix.cpp, win32.cpp), of which CMake builds the one for the target. The configuration writer and
// the application-data folder (supervisor_steps.hpp) are defined by the same twins.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace shell::os {

// Writes the bytes to standard output as they are (no line-end translation); gives up once the output has gone.
void write_stdout(std::string_view bytes);

// Runs job(arg) on a new thread with a stack of `stack` bytes and waits for it to end. The error's text when no
// such thread can be made.
std::optional<std::string> run_on_thread(std::size_t stack, const char* name, void (*job)(void*), void* arg);

}  // namespace shell::os
