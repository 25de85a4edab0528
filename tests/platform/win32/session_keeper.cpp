// Keeps a Wine session's desktop alive between test programs. Wine shuts its
// desktop and services down when the last program ends and starts them again
// (about two seconds) for the next one; this program outlives them all.
#include <windows.h>

#include <cstdio>

int main()
{
    // Asking for the desktop window brings Wine's desktop up.
    if (GetDesktopWindow() == nullptr)
        return 1;
    std::puts("ready");
    std::fflush(stdout);
    // Ended by the session (wineserver -k).
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0)
        DispatchMessageW(&message);
    return 0;
}
