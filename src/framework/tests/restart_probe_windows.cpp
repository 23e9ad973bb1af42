// Stands in for the restarted shell: zb_restart_probe <identifier> [args...] prints "arg <text>" for each argument
// (escaped as instance_probe_main.hpp does), then runs as the single-instance probe does.
#include "windows/tests/instance_probe_windows.hpp"

int main() { return instance_probe::windows_main("zb_restart_probe", true); }
