// Message boxes. With a display the box is an SDL message box; headless
// (SDL_VIDEODRIVER=dummy, no display at all, or an X display that does not
// answer) the text goes to standard error and the answer comes from the
// environment variable VR_MSGBOX_ANSWER ("abort", "retry", "ignore", "ok",
// "cancel", "yes" or "no"; a comma-separated list answers successive boxes,
// its last word repeating). Without a usable answer a headless box takes
// the choice that lets the program go on: Ignore, Cancel, No or OK. The word "wait" makes a headless box wait as one
// in front of a person would, until the program is asked to end.
// A termination request (SIGTERM, SIGHUP, Ctrl+C's SIGINT) closes a box that
// waits, and every box from then on, with that go-on answer: the program
// then ends in order. One of them that the program has not taken yet (a box
// before its window) closes the box and then ends the process as it would
// have; the process SDL shows a box from never outlives the program.
// On X a box nobody can answer any more closes too, with its go-on answer
// and its text on standard error: the window it stands over destroyed, or
// its own window destroyed or unmapped by another client (not iconified
// by a window manager: the player can bring that one back), within a
// second.
#pragma once

#include "platform/types.h"

constexpr UINT MB_OK = 0x00000000;
constexpr UINT MB_OKCANCEL = 0x00000001;
constexpr UINT MB_ABORTRETRYIGNORE = 0x00000002;
constexpr UINT MB_YESNOCANCEL = 0x00000003;
constexpr UINT MB_YESNO = 0x00000004;
constexpr UINT MB_RETRYCANCEL = 0x00000005;
constexpr UINT MB_CANCELTRYCONTINUE = 0x00000006;
constexpr UINT MB_ICONHAND = 0x00000010;
constexpr UINT MB_ICONERROR = 0x00000010;
constexpr UINT MB_ICONSTOP = 0x00000010;
constexpr UINT MB_ICONQUESTION = 0x00000020;
constexpr UINT MB_ICONEXCLAMATION = 0x00000030;
constexpr UINT MB_ICONWARNING = 0x00000030;
constexpr UINT MB_ICONASTERISK = 0x00000040;
constexpr UINT MB_ICONINFORMATION = 0x00000040;
constexpr UINT MB_USERICON = 0x00000080;
constexpr UINT MB_DEFBUTTON1 = 0x00000000;
constexpr UINT MB_DEFBUTTON2 = 0x00000100;
constexpr UINT MB_DEFBUTTON3 = 0x00000200;
constexpr UINT MB_APPLMODAL = 0x00000000;
constexpr UINT MB_SYSTEMMODAL = 0x00001000;
constexpr UINT MB_TASKMODAL = 0x00002000;
constexpr UINT MB_SETFOREGROUND = 0x00010000;
constexpr UINT MB_TOPMOST = 0x00040000;
constexpr UINT MB_TYPEMASK = 0x0000000F;
constexpr UINT MB_ICONMASK = 0x000000F0;
constexpr UINT MB_DEFMASK = 0x00000F00;
constexpr UINT MB_MODEMASK = 0x00003000;
constexpr UINT MB_MISCMASK = 0x0000C000;

constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDABORT = 3;
constexpr int IDRETRY = 4;
constexpr int IDIGNORE = 5;
constexpr int IDYES = 6;
constexpr int IDNO = 7;
constexpr int IDCLOSE = 8;
constexpr int IDHELP = 9;
constexpr int IDTRYAGAIN = 10;
constexpr int IDCONTINUE = 11;

// Shows a modal box with the buttons of `type` and returns the ID* of the
// button pressed, or 0 when no box could be shown. A window of ours as the
// owner is the box's parent: the box stands above it, full screen too.
int MessageBoxA(HWND owner, const char* text, const char* caption, UINT type);

// The answer a headless box gives for `type`, from VR_MSGBOX_ANSWER or the
// go-on default. Consumes one word of an answer list.
int msgbox_headless_answer(UINT type);

// True when boxes cannot be shown on a display (SDL's dummy video driver,
// neither DISPLAY nor WAYLAND_DISPLAY set, or an X display that did not
// answer when last asked: platform/window/x11_answer.h).
bool msgbox_headless();

// The window layer fills these so that boxes can make the cursor visible and
// hide and show their owner window (ShowCursor and ShowWindow semantics).
// Until then the calls below do nothing.
struct MessageBoxWindowOps {
  int (*show_cursor)(BOOL show);
  BOOL (*show_window)(HWND window, int command);
};
void msgbox_set_window_ops(const MessageBoxWindowOps* ops);
// ShowCursor through the window layer; returns 0 (visible) when it has none.
int msgbox_show_cursor(BOOL show);
// ShowWindow through the window layer; FALSE when it has none or no window.
BOOL msgbox_show_window(HWND window, int command);
