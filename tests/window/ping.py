#!/usr/bin/env python3
"""Asks a window whether its program is alive, as a window manager does:
a _NET_WM_PING client message every 100 ms, timing each answer.

usage: ping.py WINDOW_ID LOG   (runs until SIGTERM or SIGINT)

Each line of LOG is "<seconds since start> <answer time in ms>", or
"<seconds> none" for a ping not answered within 2 s. On its end it prints
"pings=N p95_ms=P slowest_ms=M unanswered=K". A window that goes away (its
program closed it) ends the pinging: the log says "<seconds> gone", and the
pings before count as they are.

What it relies on: GTK answers a _NET_WM_PING sent to a window that lists it
in WM_PROTOCOLS by sending it back to the root window with the masks
SubstructureNotify and SubstructureRedirect, so a client that selects
SubstructureNotify on the root (the window manager holds Redirect) sees the
answer; the answer carries the ping's timestamp unchanged. Only libX11,
through ctypes, so the test needs no Python package beyond the standard ones.
"""
import ctypes
import ctypes.util
import select
import signal
import sys
import time

CLIENT_MESSAGE = 33
SUBSTRUCTURE_NOTIFY_MASK = 1 << 19


class ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                ("data", ctypes.c_long * 5)]


class XEvent(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("client", ClientMessage), ("pad", ctypes.c_long * 24)]


def main():
    window = int(sys.argv[1], 0)
    log = open(sys.argv[2], "w", buffering=1)
    x11 = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11") or "libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XDefaultRootWindow.restype = ctypes.c_ulong
    x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                               ctypes.POINTER(XEvent)]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XPending.argtypes = [ctypes.c_void_p]
    x11.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.POINTER(XEvent)]
    x11.XConnectionNumber.argtypes = [ctypes.c_void_p]
    x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    # Xlib's own handler ends the process on an error; the one error a ping
    # can meet is BadWindow, when the window has closed in the meantime.
    error_handler_type = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
    gone = []

    def on_error(_display, _error):
        gone.append(1)
        return 0

    on_error_c = error_handler_type(on_error)
    x11.XSetErrorHandler.argtypes = [error_handler_type]
    x11.XSetErrorHandler(on_error_c)

    display = x11.XOpenDisplay(None)
    if not display:
        sys.exit("ping.py: cannot open the display")
    root = x11.XDefaultRootWindow(display)
    protocols = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
    ping = x11.XInternAtom(display, b"_NET_WM_PING", 0)
    x11.XSelectInput(display, root, SUBSTRUCTURE_NOTIFY_MASK)
    fd = x11.XConnectionNumber(display)

    stop = []
    signal.signal(signal.SIGTERM, lambda *_: stop.append(1))
    signal.signal(signal.SIGINT, lambda *_: stop.append(1))
    start = time.monotonic()
    times, unanswered, stamp = [], 0, 1000
    while not stop:
        stamp += 1
        event = XEvent()
        event.client.type = CLIENT_MESSAGE
        event.client.window = window
        event.client.message_type = protocols
        event.client.format = 32
        event.client.data[0] = ping
        event.client.data[1] = stamp
        event.client.data[2] = window
        sent = time.monotonic()
        x11.XSendEvent(display, window, 0, 0, ctypes.byref(event))
        x11.XSync(display, 0)  # an error for this request arrives now
        if gone:
            log.write(f"{sent - start:.3f} gone\n")
            break
        answered = None
        while answered is None and time.monotonic() - sent < 2.0 and not stop:
            while x11.XPending(display):
                got = XEvent()
                x11.XNextEvent(display, ctypes.byref(got))
                if (got.type == CLIENT_MESSAGE and got.client.data[0] == ping
                        and got.client.data[1] == stamp):
                    answered = time.monotonic() - sent
            if answered is None:
                select.select([fd], [], [], 0.005)
        at = sent - start
        if answered is None:
            if stop:
                break
            unanswered += 1
            log.write(f"{at:.3f} none\n")
        else:
            times.append(answered)
            log.write(f"{at:.3f} {answered * 1000:.1f}\n")
        rest = 0.1 - (time.monotonic() - sent)
        if rest > 0 and not stop:
            time.sleep(rest)
    times.sort()
    p95 = times[max(0, -(-len(times) * 95 // 100) - 1)] if times else 0.0
    slowest = times[-1] if times else 0.0
    print(f"pings={len(times) + unanswered} p95_ms={p95 * 1000:.0f} "
          f"slowest_ms={slowest * 1000:.0f} unanswered={unanswered}")


if __name__ == "__main__":
    main()
