/*
 * Layout strategies that give a container's children their rectangles through SetPos. StackLayout
 * lays each visible child over the inset area. BoxLayout lines children up along one axis and
 * shares the leftover main-axis space among those whose estimate is not positive. Both skip
 * children that are not visible themselves, and place float children with PlaceFloat against the
 * container's full rectangle rather than the inset one. Measure returns the container's fixed
 * width and height.
 */
#include "ui/layout.h"

#include <algorithm>

#include "ui/container.h"

namespace kv::ui {

Size Layout::Measure(CContainerUI& c, Size) { return {c.GetFixedWidth(), c.GetFixedHeight()}; }

// The fixed position is an offset from rc's corner; a non-positive estimate fills the rest of rc.
// Example: rc 0,0,200,100, pos 20,10 and estimate 0x30 give 20,10,200,40.
void Layout::PlaceFloat(CControlUI& child, const Rect& rc) {
  const Point xy = child.GetFixedXY();
  Size sz = child.EstimateSize({rc.Width(), rc.Height()});
  int w = sz.cx > 0 ? sz.cx : rc.Width() - xy.x;
  int h = sz.cy > 0 ? sz.cy : rc.Height() - xy.y;
  Rect r{rc.left + xy.x, rc.top + xy.y, rc.left + xy.x + w, rc.top + xy.y + h};
  child.SetPos(r, false);
}

void StackLayout::Arrange(CContainerUI& c, const Rect& rc) {
  const Rect inner = rc.Deflate(c.GetInset());
  for (CControlUI* child : c.Items()) {
    if (!child->IsVisibleSelf()) continue;
    if (child->IsFloat()) {
      PlaceFloat(*child, rc);
      continue;
    }
    const Rect pad = child->GetPadding();
    Rect r = inner.Deflate(pad);
    Size sz = child->EstimateSize({r.Width(), r.Height()});
    // A positive estimate is clamped to min and max but never passes the padded inner area;
    // otherwise the child fills that area.
    if (sz.cx > 0) r.right = std::min(r.right, r.left + std::clamp(sz.cx, child->GetMinWidth(), child->GetMaxWidth()));
    if (sz.cy > 0) r.bottom = std::min(r.bottom, r.top + std::clamp(sz.cy, child->GetMinHeight(), child->GetMaxHeight()));
    child->SetPos(r, false);
  }
}

namespace {
// Main-axis and cross-axis accessors so one routine serves both orientations.
struct Axis {
  bool vertical;
  int Main(Size s) const { return vertical ? s.cy : s.cx; }
  int Cross(Size s) const { return vertical ? s.cx : s.cy; }
  int MainMin(const CControlUI& c) const { return vertical ? c.GetMinHeight() : c.GetMinWidth(); }
  int MainMax(const CControlUI& c) const { return vertical ? c.GetMaxHeight() : c.GetMaxWidth(); }
  int CrossMin(const CControlUI& c) const { return vertical ? c.GetMinWidth() : c.GetMinHeight(); }
  int CrossMax(const CControlUI& c) const { return vertical ? c.GetMaxWidth() : c.GetMaxHeight(); }
  int PadBefore(const Rect& p) const { return vertical ? p.top : p.left; }
  int PadAfter(const Rect& p) const { return vertical ? p.bottom : p.right; }
  int CrossBefore(const Rect& p) const { return vertical ? p.left : p.top; }
  int CrossAfter(const Rect& p) const { return vertical ? p.right : p.bottom; }
};
}  // namespace

// Runs three passes: measure the children and total the fixed sizes, share what is left among the
// stretching children, then walk pos along the main axis and set each rectangle.
void BoxLayout::Arrange(CContainerUI& c, const Rect& rc) {
  const Axis ax{m_vertical};
  const Rect inner = rc.Deflate(c.GetInset());
  const int mainStart = m_vertical ? inner.top : inner.left;
  const int mainSpace = m_vertical ? inner.Height() : inner.Width();
  const int crossStart = m_vertical ? inner.left : inner.top;
  const int crossSpace = m_vertical ? inner.Width() : inner.Height();
  const Size avail{inner.Width(), inner.Height()};

  struct Item {
    CControlUI* control;
    Size size;
    int main;
    bool stretch;
  };
  std::vector<Item> items;
  int fixedTotal = 0;
  int stretchCount = 0;
  for (CControlUI* child : c.Items()) {
    if (!child->IsVisibleSelf()) continue;
    if (child->IsFloat()) {
      PlaceFloat(*child, rc);
      continue;
    }
    Size sz = child->EstimateSize(avail);
    // A non-positive main size marks a stretching child; fixed sizes are clamped to their min and
    // max.
    Item it{child, sz, ax.Main(sz), ax.Main(sz) <= 0};
    if (!it.stretch) it.main = std::clamp(it.main, ax.MainMin(*child), ax.MainMax(*child));
    const Rect pad = child->GetPadding();
    fixedTotal += ax.PadBefore(pad) + ax.PadAfter(pad) + (it.stretch ? 0 : it.main);
    if (it.stretch) ++stretchCount;
    items.push_back(it);
  }
  // n children have n - 1 gaps between them.
  if (items.size() > 1) fixedTotal += c.GetChildPadding() * static_cast<int>(items.size() - 1);

  // Share what is left among the stretching children; one held at its min or max gives back or
  // takes its share, so the others are measured again without it.
  int remaining = std::max(0, mainSpace - fixedTotal);
  std::vector<bool> settled(items.size(), false);
  int open = stretchCount;
  bool changed = true;
  // Within a pass the share is not recomputed, so the loop repeats until a pass settles no one.
  // Example: 300 left for three children, the first limited to a max of 50. A share of 100 settles
  // it at 50, leaving 250, and the next pass gives the other two 125 each.
  while (changed && open > 0) {
    changed = false;
    const int share = remaining / open;
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (!items[i].stretch || settled[i]) continue;
      const int lo = ax.MainMin(*items[i].control);
      const int hi = ax.MainMax(*items[i].control);
      if (share < lo || share > hi) {
        items[i].main = std::clamp(share, lo, hi);
        settled[i] = true;
        remaining -= items[i].main;
        --open;
        changed = true;
      }
    }
  }
  // Settling at a min can overdraw remaining, hence the floor at zero.
  if (open > 0) {
    const int share = std::max(0, remaining) / open;
    int extra = std::max(0, remaining) - share * open;  // pixels lost to rounding go to the last
    // Walking backwards gives the rounding extra to the last open child: 100 over 3 gives 33, 33
    // and 34.
    for (std::size_t i = items.size(); i-- > 0;) {
      if (!items[i].stretch || settled[i]) continue;
      items[i].main = share + extra;
      extra = 0;
    }
  }

  int pos = mainStart;
  for (const Item& it : items) {
    const Rect pad = it.control->GetPadding();
    pos += ax.PadBefore(pad);
    // A non-positive cross size fills what cross padding leaves; min and max apply, then the size
    // is capped at that space.
    int cross = ax.Cross(it.size);
    const int crossAvail = crossSpace - ax.CrossBefore(pad) - ax.CrossAfter(pad);
    if (cross <= 0) cross = crossAvail;
    cross = std::clamp(cross, ax.CrossMin(*it.control), ax.CrossMax(*it.control));
    cross = std::min(cross, std::max(0, crossAvail));
    const int c0 = crossStart + ax.CrossBefore(pad);
    Rect r = m_vertical ? Rect{c0, pos, c0 + cross, pos + it.main} : Rect{pos, c0, pos + it.main, c0 + cross};
    it.control->SetPos(r, false);
    // The gap is also added after the last child, where pos is no longer read.
    pos += it.main + ax.PadAfter(pad) + c.GetChildPadding();
  }
}

Size BoxLayout::Measure(CContainerUI& c, Size available) {
  // `available` is not used here.
  return {c.GetFixedWidth(), c.GetFixedHeight()};
}

}  // namespace kv::ui
