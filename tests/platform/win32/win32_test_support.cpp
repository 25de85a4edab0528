/*
 * Puts real windows on a thread of their own, paints them with known pictures, reads the screen
 * back and injects keys. A test makes a WindowThread first and then the TestWindows that refer to
 * it, which must be gone before the thread ends. Creating, activating and destroying a window go
 * through WindowThread::run, which sends a message to the thread's task window and blocks until
 * the task is done. The window procedure reaches a window's State through a pointer kept in the
 * window, and received keys cross to the test thread under a mutex. Screen contents and injected
 * keys arrive with a delay, so tests poll for them with waitFor.
 */
#include "win32_test_support.h"

#include <algorithm>
#include <future>

#include "win32/win32_support.h"

namespace win32test {

namespace {

// In the picture's byte order, so {255, 0, 0} is blue and {0, 0, 255} is red. Channels are 0 or
// 255 only, which lets a test tell them apart even after a copy with fewer bits per channel.
const std::uint8_t kColours[8][3] = {{0, 0, 0},     {255, 0, 0},   {0, 255, 0},   {0, 0, 255},
                                     {255, 255, 0}, {255, 0, 255}, {0, 255, 255}, {255, 255, 255}};

// Hashes a block's column and row into a colour choice. Unsigned arithmetic wraps, so the result
// is the same on each run, and mix(0, 0) is 0, which makes the top left block black.
std::uint32_t mix(std::uint32_t a, std::uint32_t b)
{
    std::uint32_t h = a * 73856093u ^ b * 19349663u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    return h;
}

constexpr wchar_t kWindowClass[] = L"VantrelTestWindow";
constexpr wchar_t kChildClass[] = L"VantrelTestChild";
constexpr wchar_t kTaskClass[] = L"VantrelTestTasks";
constexpr UINT kRunTask = WM_APP + 1;

BITMAPINFO topDown32(int width, int height)
{
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    // A negative height means the top row comes first, as in Image. At 32 bits a pixel, rows need
    // no padding either, so the bytes can be used as they are.
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    return info;
}

void registerClasses();

}  // namespace

// The constructor sets the colour before the window exists, and the pattern is touched only while
// painting on the window's thread. The keys are written there and read by tests, hence the mutex.
struct TestWindow::State {
    std::optional<COLORREF> solidColour;
    Image pattern;  // of the client size it was last painted at
    mutable std::mutex keys_mutex;
    std::vector<unsigned> keys;
};

namespace {

LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Null until WM_NCCREATE has stored the pointer. Windows sends some messages before that one,
    // so the cases below check it.
    auto* state = reinterpret_cast<TestWindow::State*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    switch (message) {
    case WM_NCCREATE:
        // The last argument of CreateWindowExW arrives here. The message still goes on to
        // DefWindowProcW, whose result lets the creation continue.
        SetWindowLongPtrW(window, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams));
        break;
    case WM_ERASEBKGND:
        return 1;  // WM_PAINT covers every pixel
    case WM_PAINT: {
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(window, &paint);
        RECT client{};
        GetClientRect(window, &client);
        if (state && state->solidColour) {
            HBRUSH brush = CreateSolidBrush(*state->solidColour);
            FillRect(dc, &client, brush);
            DeleteObject(brush);
        } else if (state) {
            // The pattern is computed again only after a change of size; other repaints reuse it.
            if (state->pattern.width != client.right || state->pattern.height != client.bottom)
                state->pattern = patternImage(client.right, client.bottom);
            const BITMAPINFO info = topDown32(client.right, client.bottom);
            SetDIBitsToDevice(dc, 0, 0, client.right, client.bottom, 0, 0, 0, client.bottom,
                              state->pattern.bgra.data(), &info, DIB_RGB_COLORS);
        }
        EndPaint(window, &paint);
        return 0;
    }
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
        if (state) {
            std::lock_guard lock(state->keys_mutex);
            // The message carries the side-neutral key: a left ctrl is recorded as VK_CONTROL, not
            // VK_LCONTROL. Repeats of a held key are recorded too.
            state->keys.push_back(unsigned(wParam));
        }
        return 0;  // no menu mode for alt or f10
    case WM_KEYUP:
    case WM_SYSKEYUP:
    case WM_SYSCHAR:
        return 0;
    case WM_SYSCOMMAND:
        // Windows uses the low four bits of the command itself, so they are masked off before the
        // comparison.
        if ((wParam & 0xFFF0) == SC_KEYMENU)
            return 0;
        break;
    default:
        break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// The class has no background brush, so the grey comes from here. Painting is left to
// DefWindowProcW, which has the background erased. The brush is a stock object and needs no
// deletion.
LRESULT CALLBACK childProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_ERASEBKGND) {
        RECT client{};
        GetClientRect(window, &client);
        FillRect(reinterpret_cast<HDC>(wParam), &client, static_cast<HBRUSH>(GetStockObject(GRAY_BRUSH)));
        return 1;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// The function is called through a pointer to the sender's own object, which stays alive because
// SendMessageW does not return before this procedure does.
LRESULT CALLBACK taskProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == kRunTask) {
        (*reinterpret_cast<const std::function<void()>*>(lParam))();
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

void registerClasses()
{
    // A static local is initialised once even when several threads get here together, so each
    // class is registered a single time per process.
    static const bool registered = [] {
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.lpfnWndProc = windowProcedure;
        windowClass.lpszClassName = kWindowClass;
        RegisterClassExW(&windowClass);
        windowClass.lpfnWndProc = childProcedure;
        windowClass.lpszClassName = kChildClass;
        RegisterClassExW(&windowClass);
        windowClass.lpfnWndProc = taskProcedure;
        windowClass.lpszClassName = kTaskClass;
        RegisterClassExW(&windowClass);
        return true;
    }();
    (void)registered;
}

}  // namespace

// The condition is tested before the clock, so one that already holds succeeds even with a timeout
// of zero, and it gets a last try after the final sleep. A slow condition can stretch the wait
// beyond the timeout.
bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// ---------------------------------------------------------------------------
// Pictures

Image patternImage(int width, int height)
{
    Image image = Image::black(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Dividing by 4 gives the block: pixel (5, 2) lies in block (1, 0), whose hash leaves
            // 3 modulo 8, so it is red.
            const std::uint8_t* colour = kColours[mix(std::uint32_t(x / 4), std::uint32_t(y / 4)) % 8];
            std::copy_n(colour, 3, image.pixel(x, y));
        }
    return image;
}

Image grabScreen(int x, int y, int width, int height)
{
    Image image = Image::black(width, height);
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
    HGDIOBJ previous = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, width, height, screen, x, y, SRCCOPY);
    // GetDIBits requires that the bitmap is not selected into a device context, and DeleteObject
    // fails on one that still is.
    SelectObject(memory, previous);
    BITMAPINFO info = topDown32(width, height);
    GetDIBits(memory, bitmap, 0, UINT(height), image.bgra.data(), &info, DIB_RGB_COLORS);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    // Off the screen: black, as the capture gives it.
    const int screenWidth = GetSystemMetrics(SM_CXSCREEN);
    const int screenHeight = GetSystemMetrics(SM_CYSCREEN);
    // The size is that of the primary screen, with its corner at 0, 0. With x = -2, columns 0 and
    // 1 of the picture are blacked out, whatever BitBlt left there.
    for (int row = 0; row < height; ++row)
        for (int column = 0; column < width; ++column)
            if (x + column < 0 || y + row < 0 || x + column >= screenWidth || y + row >= screenHeight)
                std::fill_n(image.pixel(column, row), 4, std::uint8_t(0));
    return image;
}

// ---------------------------------------------------------------------------
// Window thread

WindowThread::WindowThread()
{
    registerClasses();
    std::promise<HWND> created;
    auto result = created.get_future();
    thread_ = std::thread([this, &created] {
        // Created on the new thread, because a window's messages are handled by the thread that
        // created it. That is what makes run work.
        created.set_value(CreateWindowExW(0, kTaskClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                          GetModuleHandleW(nullptr), nullptr));
        loop();
    });
    // Blocks until the task window exists, so run can be called as soon as the constructor
    // returns.
    tasks_ = result.get();
}

WindowThread::~WindowThread()
{
    // PostQuitMessage ends the loop of the thread that calls it, so it has to run as a task there;
    // called here directly, it would leave join waiting forever.
    run([] { PostQuitMessage(0); });
    thread_.join();
}

void WindowThread::run(const std::function<void()>& task)
{
    // Blocks until the task has returned, so tasks may capture the caller's locals by reference.
    // Called on the window thread itself, it runs the task directly.
    SendMessageW(tasks_, kRunTask, 0, reinterpret_cast<LPARAM>(&task));
}

void WindowThread::loop()
{
    MSG message;
    // GetMessageW gives 0 for WM_QUIT and -1 for an error; both end the loop.
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    // Only the thread that created a window can destroy it, so this happens here rather than in
    // the destructor.
    DestroyWindow(tasks_);
}

// ---------------------------------------------------------------------------
// Test windows

WindowOptions windowAt(int x, int y, int clientWidth, int clientHeight, const std::string& title)
{
    WindowOptions options;
    options.x = x;
    options.y = y;
    options.clientWidth = clientWidth;
    options.clientHeight = clientHeight;
    options.title = title;
    return options;
}

TestWindow::TestWindow(WindowThread& thread, const WindowOptions& options)
    : thread_(thread), state_(std::make_unique<State>())
{
    state_->solidColour = options.solidColour;
    const std::wstring title = platform::win32::toWide(options.title);
    thread_.run([&] {
        const DWORD style = WS_OVERLAPPEDWINDOW;
        // The rectangle grows outwards from the client area, so left and top turn negative. With a
        // frame of 8 pixels on each side, a client width of 320 becomes -8 to 328, which is 336
        // wide.
        RECT outer{0, 0, options.clientWidth, options.clientHeight};
        AdjustWindowRectEx(&outer, style, FALSE, 0);
        window_ = CreateWindowExW(0, kWindowClass, title.c_str(), style, options.x, options.y,
                                  outer.right - outer.left, outer.bottom - outer.top, nullptr, nullptr,
                                  GetModuleHandleW(nullptr), state_.get());
        ShowWindow(window_, SW_SHOWNORMAL);
        // Sends WM_PAINT at once instead of leaving it to the message loop.
        UpdateWindow(window_);
    });
}

// The window goes before state_ is freed, since its procedure holds a plain pointer to the state.
TestWindow::~TestWindow() { destroy(); }

platform::WindowHandle TestWindow::handle() const { return platform::win32::toHandle(window_); }

void TestWindow::destroy()
{
    // Makes a second call harmless, such as the destructor's after a test has destroyed the window
    // itself.
    if (window_ == nullptr)
        return;
    thread_.run([&] { DestroyWindow(window_); });
    window_ = nullptr;
}

bool TestWindow::waitUntilShown()
{
    RECT client{};
    // Fails when the window is already destroyed, which saves waiting for the timeout.
    if (!GetClientRect(window_, &client))
        return false;
    Image expected;
    if (state_->solidColour) {
        expected = Image::black(client.right, client.bottom);
        for (int y = 0; y < client.bottom; ++y)
            for (int x = 0; x < client.right; ++x) {
                std::uint8_t* p = expected.pixel(x, y);
                // A COLORREF keeps red in its lowest byte, the picture keeps blue first: RGB(255,
                // 0, 0) becomes the bytes 0, 0, 255.
                p[0] = GetBValue(*state_->solidColour);
                p[1] = GetGValue(*state_->solidColour);
                p[2] = GetRValue(*state_->solidColour);
            }
    } else {
        expected = patternImage(client.right, client.bottom);
    }
    return waitFor([&] {
        // Read again on each try, so a window that is moved meanwhile is still found. The size is
        // not: after a resize the expected picture no longer fits.
        const POINT origin = clientOrigin();
        return sameBgr(grabScreen(origin.x, origin.y, client.right, client.bottom), expected);
    });
}

POINT TestWindow::clientOrigin() const
{
    POINT origin{0, 0};
    ClientToScreen(window_, &origin);
    return origin;
}

HWND TestWindow::addChild(int x, int y, int width, int height, HWND parent)
{
    HWND child = nullptr;
    thread_.run([&] {
        // The position is relative to the client area of the parent, which may be an earlier
        // child. The child is destroyed along with its parent, so the returned handle is not to be
        // used after that.
        child = CreateWindowExW(0, kChildClass, L"child", WS_CHILD | WS_VISIBLE, x, y, width, height,
                                parent != nullptr ? parent : window_, nullptr, GetModuleHandleW(nullptr), nullptr);
        UpdateWindow(child);
    });
    return child;
}

HWND TestWindow::addOwnedWindow(int x, int y, int width, int height)
{
    HWND owned = nullptr;
    thread_.run([&] {
        // With WS_POPUP the window argument names an owner, not a parent, so the position is in
        // screen coordinates. The size includes the border.
        owned = CreateWindowExW(0, kChildClass, L"owned", WS_POPUP | WS_BORDER | WS_VISIBLE, x, y, width, height,
                                window_, nullptr, GetModuleHandleW(nullptr), nullptr);
        UpdateWindow(owned);
    });
    return owned;
}

bool TestWindow::activate()
{
    thread_.run([&] {
        // Windows may refuse the foreground, so the outcome is polled below. SetActiveWindow and
        // SetFocus work only on windows of the calling thread, hence the task.
        SetForegroundWindow(window_);
        SetActiveWindow(window_);
        SetFocus(window_);
    });
    return waitFor([&] { return GetForegroundWindow() == window_; });
}

std::vector<unsigned> TestWindow::keysDown() const
{
    std::lock_guard lock(state_->keys_mutex);
    // Returns a copy, so the caller can search it while the window thread goes on adding keys.
    return state_->keys;
}

bool TestWindow::waitForKeyDown(unsigned virtualKey) const
{
    // Searches all keys since the window was created and removes none, so an earlier press of the
    // same key satisfies the wait at once.
    return waitFor([&] {
        const auto keys = keysDown();
        return std::find(keys.begin(), keys.end(), virtualKey) != keys.end();
    });
}

}  // namespace win32test

namespace win32test {

const std::vector<NamedVirtualKey>& windowsKeyNames()
{
    // Built on the first call and never changed, so pointers to its entries stay valid.
    static const std::vector<NamedVirtualKey> table = [] {
        std::vector<NamedVirtualKey> t;
        // The virtual key of a letter is its capital's character code: "c" gives 0x43. Digits use
        // their own code.
        for (char c = 'a'; c <= 'z'; ++c)
            t.push_back({std::string(1, c), unsigned(c - 'a' + 'A'), false});
        for (char c = '0'; c <= '9'; ++c)
            t.push_back({std::string(1, c), unsigned(c), false});
        // The function keys are numbered in sequence from VK_F1, 0x70, so "f13" gives 0x7C.
        for (int n = 1; n <= 24; ++n)
            t.push_back({std::string(1, 'f') += std::to_string(n), unsigned(VK_F1 + n - 1), false});
        // The extended flag is part of the key: "enter" and "num enter" share VK_RETURN and differ
        // only in it. Right shift has a virtual key of its own but no extended flag, unlike right
        // ctrl and right alt.
        const NamedVirtualKey others[] = {
            {"space", VK_SPACE, false}, {"enter", VK_RETURN, false}, {"tab", VK_TAB, false},
            {"backspace", VK_BACK, false}, {"esc", VK_ESCAPE, false}, {"insert", VK_INSERT, true},
            {"delete", VK_DELETE, true}, {"home", VK_HOME, true}, {"end", VK_END, true},
            {"page up", VK_PRIOR, true}, {"page down", VK_NEXT, true}, {"up", VK_UP, true},
            {"down", VK_DOWN, true}, {"left", VK_LEFT, true}, {"right", VK_RIGHT, true},
            {"caps lock", VK_CAPITAL, false}, {"num lock", VK_NUMLOCK, true}, {"scroll lock", VK_SCROLL, false},
            {"print screen", VK_SNAPSHOT, true}, {"pause", VK_PAUSE, false}, {"menu", VK_APPS, true},
            {"num 0", VK_NUMPAD0, false}, {"num 1", VK_NUMPAD1, false}, {"num 2", VK_NUMPAD2, false},
            {"num 3", VK_NUMPAD3, false}, {"num 4", VK_NUMPAD4, false}, {"num 5", VK_NUMPAD5, false},
            {"num 6", VK_NUMPAD6, false}, {"num 7", VK_NUMPAD7, false}, {"num 8", VK_NUMPAD8, false},
            {"num 9", VK_NUMPAD9, false}, {"num enter", VK_RETURN, true}, {"num decimal", VK_DECIMAL, false},
            {"num divide", VK_DIVIDE, true}, {"num multiply", VK_MULTIPLY, false},
            {"num subtract", VK_SUBTRACT, false}, {"num add", VK_ADD, false}, {"-", VK_OEM_MINUS, false},
            {"=", VK_OEM_PLUS, false}, {"[", VK_OEM_4, false}, {"]", VK_OEM_6, false}, {";", VK_OEM_1, false},
            {"'", VK_OEM_7, false}, {",", VK_OEM_COMMA, false}, {".", VK_OEM_PERIOD, false},
            {"/", VK_OEM_2, false}, {"\\", VK_OEM_5, false}, {"`", VK_OEM_3, false},
            {"ctrl", VK_LCONTROL, false}, {"right ctrl", VK_RCONTROL, true}, {"shift", VK_LSHIFT, false},
            {"right shift", VK_RSHIFT, false}, {"alt", VK_LMENU, false}, {"right alt", VK_RMENU, true},
            {"windows", VK_LWIN, true}, {"right windows", VK_RWIN, true},
        };
        t.insert(t.end(), std::begin(others), std::end(others));
        return t;
    }();
    return table;
}

bool inject(const std::vector<KeyEvent>& events, ULONG_PTR extraInfo)
{
    std::vector<INPUT> inputs;
    for (const KeyEvent& event : events) {
        INPUT input{};
        input.type = INPUT_KEYBOARD;
        input.ki.wVk = WORD(event.virtualKey);
        // Without KEYEVENTF_SCANCODE the virtual key decides which key is pressed; the scan code
        // goes along for a hook to see.
        input.ki.wScan = WORD(event.scanCode.value_or(MapVirtualKeyW(event.virtualKey, MAPVK_VK_TO_VSC)));
        input.ki.dwFlags = (event.extended ? KEYEVENTF_EXTENDEDKEY : 0) | (event.release ? KEYEVENTF_KEYUP : 0);
        input.ki.dwExtraInfo = extraInfo;
        inputs.push_back(input);
    }
    // One call for all events keeps other input from getting in between them. SendInput returns
    // how many it inserted, so false means that some were blocked.
    return SendInput(UINT(inputs.size()), inputs.data(), sizeof(INPUT)) == inputs.size();
}

bool tap(unsigned virtualKey, bool extended)
{
    return inject({{virtualKey, false, extended}, {virtualKey, true, extended}});
}

}  // namespace win32test
