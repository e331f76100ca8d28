// update-shim: installs a downloaded update after the desktop program exits.
int main() { return 0; }
