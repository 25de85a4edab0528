// The Windows side of the package tests: a game window that shows the pictures
// the test asks for, a timer window that holds the keyboard focus and reports
// every key it receives, and a look at the desktop's other windows. It runs
// under Wine beside the packaged program and talks over its standard streams,
// one line per command and per answer:
//
//   game TITLE          a game window, 320 x 240 inside  -> "game LEFT TOP" (the
//                       inside's offset from the window's top-left corner)
//   show FILE           paint FILE (320 x 240 pixels, 3 bytes each: blue,
//                       green, red; rows top to bottom)  -> "shown"
//   close-game          the game window closes            -> "closed"
//   timer               the timer window, in front       -> "timer"
//   focus-timer         the timer in front again         -> "focused yes|no"
//   windows             the visible top-level windows    -> "window HWND PID X Y WxH WxH TITLE"
//                       per window (the inside's place on the screen and its
//                       size, then the whole window's size), then "end"
//   post-key HWND NAME  a key press posted to a window   -> "posted"
//   close HWND          WM_CLOSE posted to a window      -> "posted"
//   click X Y           the left button at a screen point -> "clicked"
//   press NAME...       keys pressed through SendInput   -> "pressed"
//   quit
//
// and, whenever the timer receives a key press: "key NAME" (the shared key
// names, "f1"), with " (while down)" after it when the system held the key
// down already.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "win32/win32_key_codes.h"

namespace {

constexpr int gameWidth = 320;
constexpr int gameHeight = 240;
constexpr UINT commandMessage = WM_APP + 1;

struct Probe {
    HWND commands = nullptr;  // message-only window the reader posts to
    HWND game = nullptr;
    HWND timer = nullptr;
    std::vector<unsigned char> picture = std::vector<unsigned char>(gameWidth * gameHeight * 3, 0);
};

Probe probe;

void say(const std::string& line)
{
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

std::wstring wide(const std::string& utf8)
{
    if (utf8.empty())
        return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
    std::wstring out(size_t(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), out.data(), n);
    return out;
}

std::string utf8(const std::wstring& text)
{
    if (text.empty())
        return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(size_t(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

HWND windowOf(const std::string& text) { return reinterpret_cast<HWND>(std::stoull(text, nullptr, 16)); }

void paintGame(HWND window)
{
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(window, &paint);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = gameWidth;
    info.bmiHeader.biHeight = -gameHeight;  // top-down rows
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    // 320 * 3 bytes is a multiple of four: no row padding.
    StretchDIBits(dc, 0, 0, gameWidth, gameHeight, 0, 0, gameWidth, gameHeight, probe.picture.data(), &info,
                  DIB_RGB_COLORS, SRCCOPY);
    EndPaint(window, &paint);
}

LRESULT CALLBACK gameProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_PAINT:
        paintGame(window);
        return 0;
    case WM_ERASEBKGND:
        return 1;
    case WM_DESTROY:
        probe.game = nullptr;
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

LRESULT CALLBACK timerProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_KEYDOWN || message == WM_SYSKEYDOWN) {
        // Every press counts, also one that comes while the system still
        // holds the key down: the user's press and the program's can overlap.
        const auto scanCode = std::uint32_t((lParam >> 16) & 0xff);
        const bool extended = (lParam & (1 << 24)) != 0;
        const std::string_view name = platform::win32::keyNameOf(std::uint32_t(wParam), scanCode, extended);
        say("key " + (name.empty() ? "vk" + std::to_string(wParam) : std::string(name)) +
            ((lParam & (1 << 30)) != 0 ? " (while down)" : ""));
        return 0;  // F10 and Alt must not open a system menu
    }
    if (message == WM_SYSKEYUP || message == WM_SYSCHAR)
        return 0;
    return DefWindowProcW(window, message, wParam, lParam);
}

HWND makeWindow(const wchar_t* className, WNDPROC proc, const std::wstring& title, int x, int y, int width,
                int height)
{
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = proc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = className;
    windowClass.hCursor = LoadCursor(nullptr, IDC_ARROW);
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    RegisterClassW(&windowClass);  // fails harmlessly when registered before
    const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
    RECT frame{0, 0, width, height};
    AdjustWindowRect(&frame, style, FALSE);
    HWND window = CreateWindowW(className, title.c_str(), style, x, y, frame.right - frame.left,
                                frame.bottom - frame.top, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    ShowWindow(window, SW_SHOWNORMAL);
    UpdateWindow(window);
    return window;
}

bool bringToFront(HWND window)
{
    SetForegroundWindow(window);
    SetActiveWindow(window);
    SetFocus(window);
    return GetForegroundWindow() == window;
}

void sendKey(WORD virtualKey, bool extended, bool up)
{
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = virtualKey;
    input.ki.wScan = WORD(MapVirtualKeyW(virtualKey, MAPVK_VK_TO_VSC));
    input.ki.dwFlags = (extended ? KEYEVENTF_EXTENDEDKEY : 0) | (up ? KEYEVENTF_KEYUP : 0);
    SendInput(1, &input, sizeof(input));
}

void listWindows()
{
    EnumWindows(
        [](HWND window, LPARAM) -> BOOL {
            if (!IsWindowVisible(window))
                return TRUE;
            RECT inside{};
            RECT whole{};
            GetClientRect(window, &inside);
            GetWindowRect(window, &whole);
            DWORD pid = 0;
            GetWindowThreadProcessId(window, &pid);
            std::wstring title(size_t(GetWindowTextLengthW(window)) + 1, L'\0');
            title.resize(size_t(GetWindowTextW(window, title.data(), int(title.size()))));
            POINT origin{0, 0};
            ClientToScreen(window, &origin);
            char head[160];
            std::snprintf(head, sizeof head, "window %llx %lu %ld %ld %ldx%ld %ldx%ld ",
                          static_cast<unsigned long long>(reinterpret_cast<UINT_PTR>(window)), pid, origin.x,
                          origin.y, inside.right - inside.left, inside.bottom - inside.top,
                          whole.right - whole.left, whole.bottom - whole.top);
            say(head + utf8(title));
            return TRUE;
        },
        0);
    say("end");
}

void run(const std::string& line)
{
    std::istringstream words(line);
    std::string command;
    words >> command;
    std::string rest;
    std::getline(words >> std::ws, rest);

    if (command == "game") {
        probe.game = makeWindow(L"VantrelTestGame", gameProc, wide(rest), 1500, 40, gameWidth, gameHeight);
        POINT origin{0, 0};
        ClientToScreen(probe.game, &origin);
        RECT whole{};
        GetWindowRect(probe.game, &whole);
        say("game " + std::to_string(origin.x - whole.left) + " " + std::to_string(origin.y - whole.top));
    } else if (command == "show") {
        std::ifstream file(wide(rest).c_str(), std::ios::binary);
        std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        if (bytes.size() != probe.picture.size()) {
            say("error: " + rest + " is not a 320 x 240 picture");
            return;
        }
        probe.picture = std::move(bytes);
        if (probe.game) {
            InvalidateRect(probe.game, nullptr, FALSE);
            UpdateWindow(probe.game);
            GdiFlush();
        }
        say("shown");
    } else if (command == "close-game") {
        if (probe.game)
            DestroyWindow(probe.game);
        say("closed");
    } else if (command == "timer") {
        probe.timer = makeWindow(L"VantrelTestTimer", timerProc, L"Timer", 1500, 500, 300, 100);
        bringToFront(probe.timer);
        say("timer");
    } else if (command == "focus-timer") {
        say(std::string("focused ") + (probe.timer && bringToFront(probe.timer) ? "yes" : "no"));
    } else if (command == "windows") {
        listWindows();
    } else if (command == "post-key") {
        std::istringstream args(rest);
        std::string window, name;
        args >> window >> name;
        const auto stroke = platform::win32::keyStrokeOf(name);
        if (!stroke) {
            say("error: no key " + name);
            return;
        }
        const LPARAM flags = LPARAM(MapVirtualKeyW(stroke->virtualKey, MAPVK_VK_TO_VSC)) << 16 |
                             (stroke->extended ? LPARAM(1) << 24 : 0) | 1;
        PostMessageW(windowOf(window), WM_KEYDOWN, stroke->virtualKey, flags);
        PostMessageW(windowOf(window), WM_KEYUP, stroke->virtualKey, flags | LPARAM(3) << 30);
        say("posted");
    } else if (command == "close") {
        PostMessageW(windowOf(rest), WM_CLOSE, 0, 0);
        say("posted");
    } else if (command == "click") {
        std::istringstream args(rest);
        int x = 0, y = 0;
        args >> x >> y;
        SetCursorPos(x, y);
        INPUT input[2]{};
        input[0].type = input[1].type = INPUT_MOUSE;
        input[0].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
        input[1].mi.dwFlags = MOUSEEVENTF_LEFTUP;
        SendInput(2, input, sizeof(INPUT));
        say("clicked");
    } else if (command == "press") {
        std::istringstream names(rest);
        for (std::string name; names >> name;) {
            const auto stroke = platform::win32::keyStrokeOf(name);
            if (!stroke) {
                say("error: no key " + name);
                return;
            }
            sendKey(stroke->virtualKey, stroke->extended, false);
            sendKey(stroke->virtualKey, stroke->extended, true);
            Sleep(30);
        }
        say("pressed");
    } else if (command == "quit") {
        PostQuitMessage(0);
    } else {
        say("error: unknown command " + command);
    }
}

LRESULT CALLBACK commandProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == commandMessage) {
        std::unique_ptr<std::string> line(reinterpret_cast<std::string*>(lParam));
        run(*line);
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

int main()
{
    SetProcessDPIAware();
    WNDCLASSW commandsClass{};
    commandsClass.lpfnWndProc = commandProc;
    commandsClass.hInstance = GetModuleHandleW(nullptr);
    commandsClass.lpszClassName = L"VantrelTestProbeCommands";
    RegisterClassW(&commandsClass);
    probe.commands = CreateWindowW(commandsClass.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                   GetModuleHandleW(nullptr), nullptr);

    // Lines are read on a thread of their own and run on this one, which owns
    // the windows and keeps their messages flowing meanwhile.
    std::thread reader([] {
        for (std::string line; std::getline(std::cin, line);) {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            PostMessageW(probe.commands, commandMessage, 0, reinterpret_cast<LPARAM>(new std::string(line)));
        }
        PostMessageW(probe.commands, commandMessage, 0, reinterpret_cast<LPARAM>(new std::string("quit")));
    });
    reader.detach();
    say("ready");

    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return 0;
}
