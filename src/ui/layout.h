// Layout objects: how a container places its children. A container owns one; the container itself
// only keeps the children and the box values (inset, child padding).
//
// Box rules the layouts rely on:
// - A child with a fixed width/height keeps it; a child without one stretches. Along the main axis
//   of a vertical/horizontal layout the space left after fixed children, paddings and child
//   paddings is shared equally by the stretching children (honouring their min/max sizes).
// - Across the main axis a child fills the container unless it has a fixed size, in which case it
//   sits at the start.
// - padding is the child's outer margin; inset is the container's inner margin; childpadding is the
//   gap between neighbours.
// - A float child is placed by its "pos" relative to the container's top-left corner and takes no
//   space from the others. Invisible children take no space.
#pragma once

#include "ui/ui_types.h"

namespace kv::ui {

class CContainerUI;
class CControlUI;

class Layout {
 public:
  virtual ~Layout() = default;
  // Places every child of `c` inside `rc` (the container's rectangle).
  virtual void Arrange(CContainerUI& c, const Rect& rc) = 0;
  // The size `c` would like for its children (0: stretch), given the space available.
  virtual Size Measure(CContainerUI& c, Size available);

  // Places one float child of a container whose rectangle is `rc`.
  static void PlaceFloat(CControlUI& child, const Rect& rc);
};

// Every child fills the inner area (the plain Container, and each page of a TabLayout).
class StackLayout : public Layout {
 public:
  void Arrange(CContainerUI& c, const Rect& rc) override;
};

class BoxLayout : public Layout {
 public:
  explicit BoxLayout(bool vertical) : m_vertical(vertical) {}
  void Arrange(CContainerUI& c, const Rect& rc) override;
  Size Measure(CContainerUI& c, Size available) override;

 private:
  bool m_vertical;
};

}  // namespace kv::ui
