// Plain value types shared by every stage of the toolkit: geometry, colours, the window message
// numbers the application uses, notifications and input events.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kv::ui {

class CControlUI;

struct Point {
  int x = 0;
  int y = 0;
  bool operator==(const Point&) const = default;
};

struct Size {
  int cx = 0;
  int cy = 0;
  bool operator==(const Size&) const = default;
};

// A rectangle with exclusive right and bottom edges, in window coordinates unless stated.
struct Rect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;

  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
  bool IsEmpty() const { return right <= left || bottom <= top; }
  bool Contains(Point p) const { return p.x >= left && p.x < right && p.y >= top && p.y < bottom; }
  Rect Intersect(const Rect& o) const;
  // The smallest rectangle holding both; an empty side is ignored.
  Rect Union(const Rect& o) const;
  Rect Offset(int dx, int dy) const { return {left + dx, top + dy, right + dx, bottom + dy}; }
  // Moves each edge inwards by the matching member of `insets` (never past the opposite edge).
  Rect Deflate(const Rect& insets) const;
  bool operator==(const Rect&) const = default;
};

// 0xAARRGGBB, as the layouts write it ("#FF4778FF"). A colour of 0 means "not set".
using Color = std::uint32_t;

// Layout value parsers. They accept what the layouts write and never throw; a malformed value
// leaves the output as it was and returns false.
bool ParseColor(std::string_view text, Color& out);  // "#AARRGGBB", "#RRGGBB" (opaque), "0x…"
bool ParseRect(std::string_view text, Rect& out);    // "l,t,r,b"; missing members become 0
bool ParseSize(std::string_view text, Size& out);    // "cx,cy"
bool ParseBool(std::string_view text);               // "true" or "1"
int ParseInt(std::string_view text, int fallback = 0);
std::string Trim(std::string_view text);
std::string ToLower(std::string_view text);

// Window messages. The numbers are those the application's window code uses, so that its
// message handlers read as written (custom messages are WM_USER + n).
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;
inline constexpr unsigned WM_CLOSE = 0x0010;
inline constexpr unsigned WM_SYSCOMMAND = 0x0112;
inline constexpr unsigned WM_TIMER = 0x0113;
inline constexpr unsigned WM_USER = 0x0400;
inline constexpr WPARAM SC_MINIMIZE = 0xF020;  // 61472
inline constexpr WPARAM SC_RESTORE = 0xF120;   // 61728
inline constexpr WPARAM SC_CLOSE = 0xF060;

// A notification from a control to its window ("click", "link", "itemselect", "selectchanged",
// "setfocus", "killfocus", "textchanged", "timer"). For "link" wParam is the link index; for
// "itemselect" wParam is the new index and lParam the previous one; for "selectchanged" wParam is
// 1 when the option became selected; for "timer" wParam is the timer id.
struct TNotifyUI {
  std::string sType;
  CControlUI* pSender = nullptr;
  std::uint64_t dwTimestamp = 0;
  Point ptMouse;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
};

enum EventType {
  UIEVENT_MOUSEMOVE = 1,
  UIEVENT_MOUSEENTER,
  UIEVENT_MOUSELEAVE,
  UIEVENT_BUTTONDOWN,
  UIEVENT_BUTTONUP,
  UIEVENT_DBLCLICK,
  UIEVENT_SCROLLWHEEL,
  UIEVENT_KEYDOWN,
  UIEVENT_CHAR,
  UIEVENT_SETFOCUS,
  UIEVENT_KILLFOCUS,
  UIEVENT_TIMER,
};

// Keys the toolkit itself acts on; other keys arrive as UIEVENT_CHAR with their text.
enum KeyCode : unsigned {
  VK_NONE = 0,
  VK_TAB,
  VK_RETURN,
  VK_SPACE,
  VK_ESCAPE,
  VK_BACK,
  VK_DELETE,
  VK_LEFT,
  VK_RIGHT,
  VK_UP,
  VK_DOWN,
  VK_HOME,
  VK_END,
};

inline constexpr unsigned MK_SHIFT = 1;
inline constexpr unsigned MK_CONTROL = 2;

struct TEventUI {
  int Type = 0;
  CControlUI* pSender = nullptr;
  std::uint64_t dwTimestamp = 0;
  Point ptMouse;        // window coordinates
  unsigned chKey = 0;   // KeyCode for UIEVENT_KEYDOWN
  unsigned wKeyState = 0;
  WPARAM wParam = 0;    // timer id for UIEVENT_TIMER
  LPARAM lParam = 0;
  std::string text;     // UTF-8 text for UIEVENT_CHAR
};

// Control state bits used to pick the image of a state strip.
inline constexpr unsigned UISTATE_FOCUSED = 0x01;
inline constexpr unsigned UISTATE_SELECTED = 0x02;
inline constexpr unsigned UISTATE_DISABLED = 0x04;
inline constexpr unsigned UISTATE_HOT = 0x08;
inline constexpr unsigned UISTATE_PUSHED = 0x10;
inline constexpr unsigned UISTATE_CAPTURED = 0x40;

// Text alignment bits (align / valign / wordbreak / endellipsis / singleline).
inline constexpr unsigned DT_LEFT = 0x0000;
inline constexpr unsigned DT_CENTER = 0x0001;
inline constexpr unsigned DT_RIGHT = 0x0002;
inline constexpr unsigned DT_VCENTER = 0x0004;
inline constexpr unsigned DT_BOTTOM = 0x0008;
inline constexpr unsigned DT_WORDBREAK = 0x0010;
inline constexpr unsigned DT_SINGLELINE = 0x0020;
inline constexpr unsigned DT_END_ELLIPSIS = 0x8000;

std::uint64_t NowMilliseconds();

}  // namespace kv::ui
