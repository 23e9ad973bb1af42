#pragma once
// What the demo agent needs of its operating system; host_posix.cpp and host_win32.cpp implement it, CMake picks one.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace demo::host {

// Prepares the process: SIGPIPE ignored where there is one, sockets started where they need it.
void init();
// The command line after the program name, as UTF-8.
std::vector<std::string> arguments(int argc, char** argv);
std::optional<std::string> env(const char* name);
std::optional<std::filesystem::path> own_executable();
// How this process was started, one "key: value" line each: the command line as the system holds it (on POSIX the
// arguments, one per line), the working folder, and on Windows whether it has a console and a console window.
std::string launch_report(int argc, char** argv);
// A termination request that can be refused (SIGTERM) is refused from now on.
void refuse_termination();
[[noreturn]] void exit_now(int code);
std::string last_error_text();

// Everything is written, unless the reader is gone.
void write_stdout(std::string_view bytes);
void write_stderr(std::string_view bytes);
// Our end of standard output goes; the reader then sees its end.
void close_stdout();
// Bytes read, 0 at end of input or on an error.
std::size_t read_stdin(char* buffer, std::size_t size);
// Appends to the file, creating it.
void append_to_file(const char* path, std::string_view bytes);

using Socket = std::intptr_t;
// A listening socket on 127.0.0.1 on a free port, and the port.
std::optional<Socket> listen_loopback(std::uint16_t& port);
std::optional<Socket> accept_connection(Socket listener);
// Bytes received, 0 at end, after 5 s of silence or on an error.
std::size_t receive(Socket s, char* buffer, std::size_t size);
void send_all(Socket s, std::string_view bytes);
// Ends our side of the connection (sending is over) and closes it.
void finish_connection(Socket s);

}  // namespace demo::host
