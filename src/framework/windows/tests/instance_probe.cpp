// The Windows single-instance probe; tests/instance_probe_main.hpp says what it prints.
#include "instance_probe_windows.hpp"

int main() { return instance_probe::windows_main("zb_instance_probe", false); }
