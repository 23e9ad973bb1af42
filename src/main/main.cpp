#include "qt_backend.hpp"
#include "shell.hpp"

int main(int argc, char** argv) { shell::run_shell(fw::qt::make_backend(argc, argv)); }
