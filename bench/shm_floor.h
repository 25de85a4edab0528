// The floor of every capture: a raw XShmGetImage of screen pixels into one
// MIT-SHM segment kept for the object's life. What the server cannot do
// faster; the benchmarks report the program's rates as fractions of it.
// Include after OpenCV and Qt headers: X11's macros break theirs.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstddef>

class ShmFloor {
public:
    ShmFloor(Display* display, int width, int height) : display_(display)
    {
        const int screen = DefaultScreen(display_);
        root_ = RootWindow(display_, screen);
        image_ = XShmCreateImage(display_, DefaultVisual(display_, screen),
                                 static_cast<unsigned>(DefaultDepth(display_, screen)), ZPixmap, nullptr, &info_,
                                 static_cast<unsigned>(width), static_cast<unsigned>(height));
        info_.shmid =
            shmget(IPC_PRIVATE, static_cast<std::size_t>(image_->bytes_per_line) * image_->height, IPC_CREAT | 0600);
        info_.shmaddr = image_->data = static_cast<char*>(shmat(info_.shmid, nullptr, 0));
        info_.readOnly = False;
        XShmAttach(display_, &info_);
        XSync(display_, False);
        // Removed once attached: the segment goes with the last detach, even
        // if this process is killed.
        shmctl(info_.shmid, IPC_RMID, nullptr);
    }
    ~ShmFloor()
    {
        XShmDetach(display_, &info_);
        XSync(display_, False);
        image_->data = nullptr;
        XDestroyImage(image_);
        shmdt(info_.shmaddr);
    }
    ShmFloor(const ShmFloor&) = delete;
    ShmFloor& operator=(const ShmFloor&) = delete;

    // Reads the screen's pixels at (x, y) into the segment.
    bool read(int x, int y) { return XShmGetImage(display_, root_, image_, x, y, AllPlanes); }

    // The pixels last read: four bytes a pixel (BGRA on a 24-bit screen).
    unsigned char* data() const { return reinterpret_cast<unsigned char*>(image_->data); }
    std::size_t bytesPerLine() const { return static_cast<std::size_t>(image_->bytes_per_line); }

private:
    Display* display_;
    Window root_ = 0;
    XShmSegmentInfo info_{};
    XImage* image_ = nullptr;
};
